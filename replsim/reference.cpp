/*
 * Draws one random address string, lists it sorted and derives its page numbers; toPage reads what
 * init stored, so init must run first.
 */
#include <algorithm>
#include <ctime>
#include <iostream>

#include "lab/lab_text.h"
#include "replsim.h"

void init()
{
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    labAddresses(page_queue, LabStep::emitThenAdvance);
    std::copy(page_queue, page_queue + OPTION, page_queue_sort);
    std::sort(page_queue_sort, page_queue_sort + OPTION);
    for (int address : page_queue_sort)
        std::cout << address << std::endl;
}

void toPage()
{
    // Integer division groups ten addresses to a page: 319 gives 31.
    for (int i = 0; i < OPTION; i++)
        page_num[i] = page_queue[i] / LAB_PAGE_SIZE;
    for (int i = 0; i < OPTION; i++)
        std::printf(LAB_TRACE_LINE, i, page_queue[i], page_num[i]);
}
