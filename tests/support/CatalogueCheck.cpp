#include "CatalogueCheck.h"

#include "BulgarianTexts.h"
#include "TextCatalogue.h"

bool catalogueLists(const std::string& libraryText) noexcept {
    try {
        return ruvcli::entryFor(utf8(libraryText)) != nullptr;
    } catch (...) {
        // A text that is not windows-1251 is none the catalogue lists.
        return false;
    }
}

std::string shownInUtf8(const std::string& libraryText) noexcept {
    try {
        return utf8(libraryText);
    } catch (...) {
        return libraryText;
    }
}
