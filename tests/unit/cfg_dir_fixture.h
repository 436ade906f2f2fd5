// A fresh SDL double and driver records, and a scratch directory whose crtc.cfg a test may write.
#ifndef TALVORIN_CFG_DIR_FIXTURE_H
#define TALVORIN_CFG_DIR_FIXTURE_H

#include <string>

#include <gtest/gtest.h>

#include "test_files.h"
#include "test_records.h"

class CfgDirTest : public testing::Test {
protected:
    std::string dir;
    std::string cfg; // absent unless the test writes it

    void SetUp() override
    {
        test_reset_driver();
        dir = test_make_dir(testing::TempDir(), "crtc_cfg_");
        ASSERT_NE("", dir);
        cfg = dir + "/crtc.cfg";
    }

    void TearDown() override { test_remove_dir(dir, {"crtc.cfg"}); }

    void write_cfg(const std::string &text) { ASSERT_TRUE(test_write_file(cfg, text)) << cfg; }
};

#endif
