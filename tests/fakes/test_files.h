// Scratch directories and small files for the tests that read crtc.cfg or write the log.
#ifndef TALVORIN_TEST_FILES_H
#define TALVORIN_TEST_FILES_H

#include <initializer_list>
#include <string>

// A new, empty directory base + prefix + six random characters; empty when it cannot be made.
std::string test_make_dir(const std::string &base, const std::string &prefix);

// Replaces the file at path with exactly the bytes of text; 0 when it cannot be written whole.
int test_write_file(const std::string &path, const std::string &text);

// Removes each named entry of dir (a file or an empty directory), then dir itself.
void test_remove_dir(const std::string &dir, std::initializer_list<const char *> names);

#endif
