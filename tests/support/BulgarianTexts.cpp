/*
 * Supplies the texts that tests expect, found in the catalogue by their English wording or
 * response code. The single texts are converted from UTF-8 to windows-1251 before they are
 * returned, while responseTexts hands out the catalogue's own encoding. A failed lookup or
 * conversion throws, so a missing text cannot pass for an empty one.
 */
#include "BulgarianTexts.h"

#include "TextCatalogue.h"

#include <iconv.h>

#include <stdexcept>

namespace {

std::string convert(const std::string& text, const char* to, const char* from) {
    const iconv_t converter = iconv_open(to, from);
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        throw std::runtime_error(std::string("iconv cannot convert from ") + from + " to " + to);
    }
    // iconv takes a pointer to non-const input and advances it, so it works on a copy.
    std::string in = text;
    // A windows-1251 byte takes at most 3 bytes in UTF-8; the other way
    // never grows.
    std::string out(3 * in.size(), '\0');
    char* inPtr = in.data();
    char* outPtr = out.data();
    std::size_t inLeft = in.size();
    std::size_t outLeft = out.size();
    const std::size_t converted = iconv(converter, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(converter);
    // iconv returns -1 for input that is malformed, cut off within a character or, as a rule, not
    // representable in the target encoding.
    if (converted == static_cast<std::size_t>(-1) || inLeft != 0) {
        throw std::runtime_error(std::string("cannot convert from ") + from + ": " + text);
    }
    // outLeft counts the bytes not written: two Cyrillic letters from windows-1251 get 6 bytes,
    // fill 4 and leave 2 to cut off.
    out.resize(out.size() - outLeft);
    return out;
}

// The text of the catalogue's entry whose English is `english`.
std::string catalogueText(const std::string& english) {
    for (const ruvcli::CatalogueText& entry : ruvcli::catalogue()) {
        if (english == entry.english) {
            return entry.texts.front();
        }
    }
    throw std::runtime_error("the catalogue has no text whose English is \"" + english + "\"");
}

} // namespace

std::string cp1251(const std::string& utf8) {
    return convert(utf8, "WINDOWS-1251", "UTF-8");
}

std::string utf8(const std::string& windows1251) {
    return convert(windows1251, "UTF-8", "WINDOWS-1251");
}

std::string portOpenFailed() {
    return cp1251(catalogueText("the COM port cannot be initialised"));
}

std::string portCloseFailed() {
    return cp1251(catalogueText("the COM port cannot be released"));
}

const std::vector<std::pair<std::string, std::string>>& responseTexts() {
    // Built once, in catalogue order, from the entries that have a response code; repeated codes
    // would all be kept.
    static const std::vector<std::pair<std::string, std::string>> texts = [] {
        std::vector<std::pair<std::string, std::string>> found;
        for (const ruvcli::CatalogueText& entry : ruvcli::catalogue()) {
            if (*entry.responseCode != '\0') {
                found.emplace_back(entry.responseCode, entry.texts.front());
            }
        }
        return found;
    }();
    return texts;
}

std::string undefinedResponse() {
    return cp1251(catalogueText("undefined error"));
}
