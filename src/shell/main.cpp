// main.cpp: the binary, the only place that puts the real terminal behind
// the program.
#include "shell/program.h"
#include "terminal/terminal_backend.h"

int main(int argc, char** argv) {
    return quibex::runMain(argc, argv, quibex::makeTerminalBackend);
}
