/*
 * Hands the process arguments to runAgent and returns its exit code.
 */
#include "app/agent.h"

int main(int argc, char** argv) { return runAgent(argc, argv); }
