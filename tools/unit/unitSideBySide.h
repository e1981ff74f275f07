// Work on several units at once, each in a process of its own: a process
// enters its daemon's namespaces and waits mostly on its plant, so the
// units of the power measurements run side by side.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Runs `work` on each item in a forked child of its own, all at once; the
// text each returned, in the items' order (what a child could not write
// is missing from its text).
std::vector<std::string> sideBySide(const std::vector<std::string>& items,
                                    const std::function<std::string(const std::string&)>& work);
