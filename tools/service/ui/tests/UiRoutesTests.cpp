// The page's files as built into the program, the answers under /ui and
// the link that `ruvposd ui` prints.
#include "UiFiles.h"
#include "UiRoutes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

namespace ruvposd {
namespace {

// Binary mode keeps line endings as they are on disk, which a byte-for-byte comparison needs. A
// file that cannot be opened reads as an empty string, so it shows up as a differing body and not
// as an error here.
std::string sourceOf(const std::string& name) {
    std::ifstream in(std::string(RUVPOSD_UI_PAGE_DIR) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(UiFiles, EachFileByteForByteWithItsTypeAndItsOwnTag) {
    const struct {
        const char* path;
        const char* source;
        const char* type;
    } table[] = {
        {"/ui/", "index.html", "text/html; charset=utf-8"},
        {"/ui/app.js", "app.js", "text/javascript; charset=utf-8"},
        {"/ui/texts.js", "texts.js", "text/javascript; charset=utf-8"},
        {"/ui/style.css", "style.css", "text/css; charset=utf-8"},
        {"/ui/icon.svg", "icon.svg", "image/svg+xml"},
    };
    std::set<std::string_view> tags;
    for (const auto& row : table) {
        SCOPED_TRACE(row.path);
        const UiFile* file = uiFile(row.path);
        // Fatal, unlike the checks after it: they dereference `file`.
        ASSERT_NE(file, nullptr);
        // Compared whole; a difference is not printed (the files are long).
        EXPECT_TRUE(file->body == sourceOf(row.source));
        EXPECT_EQ(file->contentType, row.type);
        // A strong tag: the quoted SHA-256 of the bytes, one per file.
        EXPECT_EQ(file->etag.size(), 66u);
        EXPECT_EQ(file->etag.front(), '"');
        // The search starts after the opening quote, so a first non-hex character at 65 means 64
        // lower-case digits at 1 to 64; with the size of 66, the closing quote is the last
        // character.
        EXPECT_EQ(file->etag.find_first_not_of("0123456789abcdef", 1), 65u);
        // insert() reports false for a tag already in the set, so two files sharing one fail here.
        EXPECT_TRUE(tags.insert(file->etag).second);
    }
}

TEST(UiFiles, OnlyThePagesOwnPaths) {
    // Compares pointers: both spellings must give the same entry, not merely an equal one.
    EXPECT_EQ(uiFile("/ui"), uiFile("/ui/"));
    // Lookup is exact: case, a trailing or doubled slash and ".." are not normalised, and the page
    // has no second name as index.html.
    for (const char* path : {"/ui/index.html", "/ui/APP.JS", "/ui/../ui/app.js", "/ui/app.js/",
                             "/uiapp.js", "/app.js", "", "/ui//app.js"})
        EXPECT_EQ(uiFile(path), nullptr) << path;
}

HttpRequest request(const std::string& method, const std::string& path) {
    HttpRequest made;
    made.method = method;
    made.path = path;
    return made;
}

TEST(UiRoutes, EachAnswerUnderUiAndNoneElsewhere) {
    const struct {
        const char* method;
        const char* path;
        int status; // 0: not the page's, the API answers it
    } table[] = {
        {"GET", "/ui", 200},
        {"GET", "/ui/", 200},
        {"GET", "/ui/live.js", 200},
        {"GET", "/ui/missing.js", 404},
        {"POST", "/ui/", 405},
        {"OPTIONS", "/ui/app.js", 405},
        {"GET", "/uix", 0},
        {"GET", "/v1/terminal", 0},
        {"GET", "/", 0},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(std::string(row.method) + " " + row.path);
        const auto answer = uiResponse(request(row.method, row.path));
        // A 404 or 405 is still the page's own answer; only rows with status 0 must give no
        // response, and isPagePath() has to agree with uiResponse() on which those are.
        EXPECT_EQ(isPagePath(row.path), row.status != 0);
        ASSERT_EQ(answer.has_value(), row.status != 0);
        if (!answer)
            continue;
        EXPECT_EQ(answer->status, row.status);
        if (row.status != 200)
            continue;
        EXPECT_EQ(answer->body, uiFile(row.path)->body);
        const std::vector<std::pair<std::string, std::string>> wanted{
            {"Content-Security-Policy", uiContentSecurityPolicy},
            {"X-Content-Type-Options", "nosniff"},
            {"Referrer-Policy", "no-referrer"},
            {"ETag", std::string(uiFile(row.path)->etag)}};
        // Compares the whole list, so an extra header or another order fails too.
        EXPECT_EQ(answer->headers, wanted);
    }
}

TEST(UiRoutes, AFileTheBrowserHoldsIsNotSentAgain) {
    HttpRequest again = request("GET", "/ui/app.js");
    again.headers["if-none-match"] = std::string(uiFile("/ui/app.js")->etag);
    const auto unchanged = uiResponse(again);
    ASSERT_TRUE(unchanged);
    EXPECT_EQ(unchanged->status, 304);
    EXPECT_EQ(unchanged->body, "");
    // The tag of another file must not match: the request is for app.js but carries the page's
    // tag, so the full answer comes.
    again.headers["if-none-match"] = std::string(uiFile("/ui/")->etag);
    EXPECT_EQ(uiResponse(again)->status, 200);
}

TEST(PageLink, OnTheFirstIpv4LoopbackElseTheFirstAddress) {
    const struct {
        std::vector<Endpoint> listen;
        const char* link;
    } table[] = {
        {{{"127.0.0.1", 8731}, {"::1", 8731}}, "http://127.0.0.1:8731/ui#token=T"},
        {{{"::1", 9000}, {"127.0.0.2", 9001}}, "http://127.0.0.2:9001/ui#token=T"},
        {{{"::1", 9000}}, "http://[::1]:9000/ui#token=T"},
        {{}, ""},
    };
    for (const auto& row : table)
        EXPECT_EQ(pageLink(row.listen, "T"), row.link);
}

} // namespace
} // namespace ruvposd
