#include "shell/program.h"

int main(int argc, char** argv) {
    return quibex::runMain(argc, argv);
}
