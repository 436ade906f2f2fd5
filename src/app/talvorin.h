// The run's outer sequence, callable without a process of its own.
#ifndef TALVORIN_TALVORIN_H
#define TALVORIN_TALVORIN_H

#define TALVORIN_TITLE "Quelmar driver test 1.47"
#define TALVORIN_LOG_NAME "TALVORIN.LOG"
#define TALVORIN_CFG_NAME "crtc.cfg"

int talvorin_main(int argc, char **argv);

#endif
