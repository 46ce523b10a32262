#pragma once

// The main() of a window test: a QApplication (offscreen under CTest) around
// the GoogleTest run. Include from exactly one file of the test.

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // English unless a test asks for another language.
    qputenv("LANGUAGE", "en");
    qputenv("LC_ALL", "en_US.UTF-8");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
