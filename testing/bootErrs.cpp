/*
 * Merges the boot-err lines of two files into one map, the shared list first, so a text named in
 * both keeps the profile's reason. A file that cannot be opened adds nothing.
 */
#include "testing/bootErrs.h"

#include "testing/testPaths.h"

#include <fstream>

namespace {

void readBootErrs(const std::string& path, std::map<std::string, std::string>* out)
{
    std::ifstream in(path);
    const std::string tag = "# boot-err: ", open = "   (";
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(tag, 0) != 0)
            continue;
        std::string text = line.substr(tag.size());
        // "# boot-err: no fan   (not fitted)" gives "no fan" -> "not fitted", the final -1
        // dropping the closing parenthesis. Without a reason the whole text is the key.
        size_t why = text.find(open);
        (*out)[text.substr(0, why)] =
            why == std::string::npos ? "" : text.substr(why + open.size(), text.size() - why - open.size() - 1);
    }
}

} // namespace

std::map<std::string, std::string> firstBootErrs(const std::string& profile)
{
    std::map<std::string, std::string> out;
    std::string dir = std::string(sourceDir()) + "/sim/profiles/";
    readBootErrs(dir + "firstBoot.errs", &out);
    readBootErrs(dir + profile + ".profile", &out);
    return out;
}
