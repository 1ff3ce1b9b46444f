// What both programs do around their command: the handlers that leave no
// file of an interrupted run behind (interruption.h), and a lack of memory
// anywhere said in one line, "zelk: out of memory", with status 1, once the
// run's files have been put back as they were.
#pragma once

int enter_program(const char* program, int (*command)(int, char**), int argc, char** argv);
