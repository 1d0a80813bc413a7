// Reading the UI engine's test-build element-tree dump: one line per
// element, "<kind> id=<n> key=value ... text=<rest of the line>".
#pragma once
#include <map>
#include <sstream>
#include <string>

namespace testsupport {

// The fields of the line of element id by name ("kind" for the first word,
// "text" for the rest after " text="); empty when the dump has no such
// element.
inline std::map<std::string, std::string> DumpElementFields(const std::string& dump, long id) {
    std::istringstream in(dump);
    std::string line, want = " id=" + std::to_string(id) + " ";
    std::map<std::string, std::string> out;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find(want) == std::string::npos) continue;
        size_t textAt = line.find(" text=");
        out["text"] = textAt == std::string::npos ? "" : line.substr(textAt + 6);
        std::istringstream words(line.substr(0, textAt));
        std::string w;
        words >> out["kind"];
        while (words >> w) {
            size_t eq = w.find('=');
            if (eq != std::string::npos) out[w.substr(0, eq)] = w.substr(eq + 1);
        }
        break;
    }
    return out;
}

}  // namespace testsupport
