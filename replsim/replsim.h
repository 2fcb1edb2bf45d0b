// replsim: one random 320-instruction workload, replayed through FIFO, LRU
// and OPT replacement with four page frames from a menu. All state is global,
// single-instance and lives as long as the process.
#pragma once

#include <cstdio>

#include "lab/lab_address.h"

constexpr int OPTION = LAB_INSTRUCTIONS; // instructions executed: length of the reference string
constexpr int BLOCK = 4;                 // page frames of the simulated memory
constexpr int PAGE_SIZE = 32;            // pages of the nominal 320-instruction space; bounds nothing
constexpr int EMPTY = -1;                // page of a frame not filled in the current run

// A page frame. time is part of the record but no policy uses it: LRU keeps
// recency by the order of the frames.
struct Block {
    int page;
    int time;
};

// Written once by init and toPage before the first menu, read-only after.
extern int page_queue[OPTION];      // addresses in execution order
extern int page_queue_sort[OPTION]; // the same, ascending; only listed
extern int page_num[OPTION];        // page_num[i] == page_queue[i] / 10

// Owned by the policy run in progress. Frames not filled in that run hold
// EMPTY, which no page equals (pages are never negative); filled frames hold
// pairwise distinct pages.
extern Block blocks[BLOCK];
extern int fault;   // faults of the current (or last) run
extern float radio; // fault / 320 in single precision, of the last run

void init();
void toPage();
void meun();
bool search(int page);
void FIFO();
void LRU();
void OPT();

// Empties every frame and sets fault to 0: the start of every policy run.
void startRun();

constexpr int RATE_TEXT = 16; // bytes for a formatted rate ("1.00" at most) and its terminator

// Writes rate in [0, 1] as "%.2f" prints it where printf is exact: the
// float's exact value rounded to two decimals, an exact half to the even
// digit. Done here because not every C runtime's printf rounds that way.
void formatRate(float rate, char text[RATE_TEXT]);

// Ends a policy run: sets radio from fault and prints the rate line of the
// policy called name.
void report(const char *name);

// Reads one menu choice from in: white space (line breaks too) is skipped,
// then an optional sign and decimal digits are taken and the rest of the line
// is left for the next read. Returns 1 with *choice set when a number was
// read; a number outside the range of int saturates to INT_MIN or INT_MAX.
// Returns 0 when the next token is not a number, after discarding the rest of
// its line. Returns EOF at the end of input. Every call that does not return
// EOF consumes at least one character.
int readChoice(FILE *in, int *choice);
