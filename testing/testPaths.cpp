// Board profiles the tests build on.
#include "testing/testPaths.h"

std::string scriptedDetectorProfile()
{
    std::string p = profileText("hpa-osk");
    size_t at = p.find("spi 2 hpaplant");
    p.replace(at, p.find('\n', at) - at, "spi 2 shift name=AD7476 reply=0x00,0x00");
    return p;
}
