// Every test binary starts here: a fixed time zone and no sound device, whether it runs under ctest or by hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

int main(int argc, char** argv) {
    setenv("TZ", "UTC", 1);
    tzset();
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("OVRIN_SOURCE_DIR", OVRIN_SOURCE_DIR, 0);
    setenv("OVRIN_BINARY_DIR", OVRIN_BINARY_DIR, 0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
