// pagemap: the fixed layout of the 320-instruction address space, ten
// instructions a page.
#include <cstdio>

#include "lab/lab_address.h"
#include "lab/lab_text.h"
#include "lab/output_check.h"
#include "platform/console.h"

constexpr int PAGE_SIZE = 1024; // capacity of page_stream; entries 0..319 are used
constexpr int NUM_PAGES = 32;   // pages that the 320 instructions fill

static_assert(LAB_INSTRUCTIONS <= PAGE_SIZE);
static_assert(LAB_INSTRUCTIONS == NUM_PAGES * LAB_PAGE_SIZE);

int main()
{
    binaryStdout();
    static int page_stream[PAGE_SIZE];
    for (int i = 0; i < LAB_INSTRUCTIONS; i++) {
        int page_num = i / LAB_PAGE_SIZE;
        page_stream[i] = page_num;
    }
    // Checked after every line, while errno still tells why a write failed.
    for (int i = 0; i < LAB_INSTRUCTIONS && !outputLost(); i++)
        std::printf(LAB_PAGEMAP_LINE, i, page_stream[i]);
    return finishOutput("pagemap");
}
