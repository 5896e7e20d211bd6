/*
 * Enters the program by calling run; main then returns zero.
 */
#include "shell/startup.h"

int main() { run(); }
