/*
 * Passes the command line to talvorin_main, whose return value becomes the exit status.
 */
#include "talvorin.h"

int main(int argc, char **argv)
{
    return talvorin_main(argc, argv);
}
