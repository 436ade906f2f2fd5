// The process-wide driver records and the SDL double as a fresh process has them.
#ifndef TALVORIN_TEST_RECORDS_H
#define TALVORIN_TEST_RECORDS_H

// Zeroes the adapter, VBE, mode and bank records.
void test_reset_driver_records(void);

// The SDL double and the call trace reset, and the driver records zeroed.
void test_reset_driver(void);

#endif
