/*
 * Holds the globals the policies share and the console steps around them. A run begins with
 * startRun, counts into fault and ends in report, which gets its text from formatRate. Between
 * runs, meun prompts and readChoice parses the answer.
 */
#include <cctype>
#include <climits>
#include <cmath>

#include "lab/lab_text.h"
#include "replsim.h"

int page_queue[OPTION];
int page_queue_sort[OPTION];
int page_num[OPTION];
Block blocks[BLOCK];
int fault;
float radio;

void meun()
{
    std::fputs(LAB_MENU_RULE LAB_MENU_TITLE LAB_MENU_RULE LAB_MENU_FIFO LAB_MENU_LRU LAB_MENU_OPT LAB_MENU_QUIT
                   LAB_MENU_PROMPT,
               stdout);
    // The prompt must reach a program that drives us through a pipe before we
    // block on its answer.
    std::fflush(stdout);
}

void startRun()
{
    // search scans all frames, so pages left from an earlier run would count as hits.
    for (Block &b : blocks)
        b.page = EMPTY;
    fault = 0;
}

void formatRate(float rate, char text[RATE_TEXT])
{
    // rate * 100 is exact in double: a float has 24 significant bits.
    double scaled = static_cast<double>(rate) * 100.0;
    double whole = std::floor(scaled);
    double rest = scaled - whole;
    auto hundredths = static_cast<int>(whole);
    // 40 faults give 12.5, an exact half that stays 12; 120 give 37.5, which becomes 38.
    if (rest > 0.5 || (rest == 0.5 && hundredths % 2 == 1))
        hundredths++;
    std::snprintf(text, RATE_TEXT, "%d.%02d", hundredths / 100, hundredths % 100);
}

void report(const char *name)
{
    radio = static_cast<float>(fault) / 320.0f;
    char rate[RATE_TEXT];
    formatRate(radio, rate);
    std::printf(LAB_RATE_LINE, name, rate);
}

int readChoice(FILE *in, int *choice)
{
    int c;
    do
        c = std::getc(in);
    while (c != EOF && std::isspace(c));
    if (c == EOF)
        return EOF;

    bool negative = c == '-';
    if (c == '-' || c == '+')
        c = std::getc(in);
    if (c == EOF || !std::isdigit(c)) {
        while (c != EOF && c != '\n')
            c = std::getc(in);
        return 0;
    }

    // Accumulate as a negative number so that INT_MIN itself fits.
    int value = 0;
    bool overflow = false;
    for (; c != EOF && std::isdigit(c); c = std::getc(in)) {
        int digit = c - '0';
        // Truncation toward zero makes this true exactly when value * 10 - digit would fall below
        // INT_MIN.
        if (value < (INT_MIN + digit) / 10)
            overflow = true;
        else
            value = value * 10 - digit;
    }
    // After 2x the x stays unread, so the next call returns 0.
    if (c != EOF)
        std::ungetc(c, in);

    if (negative)
        *choice = overflow ? INT_MIN : value;
    else
        *choice = overflow || value == INT_MIN ? INT_MAX : -value;
    return 1;
}
