/*
 * Makes, fills and removes scratch directories; creation and writing report failure through their
 * results, while removal ignores errors.
 */
#include "test_files.h"

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

std::string test_make_dir(const std::string &base, const std::string &prefix)
{
    // mkdtemp replaces the six X's in place, so this string becomes the directory's real path.
    std::string pattern = base + prefix + "XXXXXX";
    if (!mkdtemp(&pattern[0]))
        return "";
    return pattern;
}

int test_write_file(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    const int whole = fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose flushes buffered bytes, so a full disk may show only here.
    const int closed = fclose(f) == 0; // closed even after a short write
    return whole && closed;
}

void test_remove_dir(const std::string &dir, std::initializer_list<const char *> names)
{
    if (dir.empty()) // never made: nothing of the test's own to remove
        return;
    for (const char *name : names)
        remove((dir + "/" + name).c_str());
    // rmdir fails on a non-empty directory, so an entry missing from names keeps dir in place.
    rmdir(dir.c_str());
}
