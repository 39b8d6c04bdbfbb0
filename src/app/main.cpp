/*
 * Program entry: hands the command line to run_program and returns its exit code.
 */
#include "app/startup_qt.h"

int main(int argc, char** argv) { return qz::run_program(argc, argv); }
