/*
 * Lists serial devices by reading directory names, without opening a device. The links in
 * /dev/serial/by-id come first, each with the device it resolves to, then the numbered nodes of
 * /dev, one prefix after another. An adapter with such a link can therefore appear twice, under
 * its stable name and under its ttyUSB or ttyACM name.
 */
#include "Ports.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace ruvcli {
namespace {

namespace fs = std::filesystem;

// A directory that is absent or unreadable gives an empty list instead of an exception, and an
// error midway keeps the names read so far. The order is unspecified, so callers sort.
std::vector<std::string> entries(const fs::path& directory) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    return names;
}

// "ttyUSB10" after "ttyUSB9".
bool naturalLess(const std::string& a, const std::string& b) {
    // Index where the trailing digits begin, or the size when there are none: 6 for "ttyUSB10".
    const auto digits = [](const std::string& s) {
        std::size_t i = s.size();
        while (i > 0 && std::isdigit(static_cast<unsigned char>(s[i - 1])))
            --i;
        return i;
    };
    const std::size_t da = digits(a);
    const std::size_t db = digits(b);
    // Numbers are compared only when the text before them is equal and both names have one;
    // "ttyUSB9" and "ttyUSB10" share "ttyUSB", so 9 < 10 decides.
    if (a.compare(0, da, b, 0, db) != 0 || da == a.size() || db == b.size())
        return a < b;
    return std::stoul(a.substr(da)) < std::stoul(b.substr(db));
}

} // namespace

std::vector<Port> serialPorts() {
    std::vector<Port> ports;

    // udev's names for USB adapters stay the same whichever ttyUSB number
    // the adapter gets, which makes them the right thing for a register's
    // configuration.
    const fs::path byId = "/dev/serial/by-id";
    auto links = entries(byId);
    std::sort(links.begin(), links.end());
    for (const auto& name : links) {
        std::error_code error;
        // A link that does not resolve is still listed, with an empty target.
        const fs::path target = fs::canonical(byId / name, error);
        ports.push_back({(byId / name).string(), error ? std::string() : target.string()});
    }

    for (const char* prefix : {"ttyS", "ttyUSB", "ttyACM"}) {
        const std::string p = prefix;
        std::vector<std::string> names;
        // Only digits may follow the prefix, and at least one, so "ttyS0" passes while "ttyS" and
        // "ttySAC0" do not.
        for (const auto& name : entries("/dev"))
            if (name.size() > p.size() && name.compare(0, p.size(), p) == 0 &&
                std::all_of(name.begin() + static_cast<long>(p.size()), name.end(),
                            [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
                names.push_back(name);
        std::sort(names.begin(), names.end(), naturalLess);
        for (const auto& name : names)
            ports.push_back({"/dev/" + name, {}});
    }
    return ports;
}

} // namespace ruvcli
