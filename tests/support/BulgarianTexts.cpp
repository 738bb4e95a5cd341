#include "BulgarianTexts.h"

#include <iconv.h>

#include <stdexcept>

std::string cp1251(const std::string& utf8) {
    const iconv_t converter = iconv_open("WINDOWS-1251", "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        throw std::runtime_error("iconv cannot convert to WINDOWS-1251");
    }
    std::string in = utf8;
    std::string out(in.size(), '\0');
    char* inPtr = in.data();
    char* outPtr = out.data();
    std::size_t inLeft = in.size();
    std::size_t outLeft = out.size();
    const std::size_t converted = iconv(converter, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(converter);
    if (converted == static_cast<std::size_t>(-1) || inLeft != 0) {
        throw std::runtime_error("cannot convert " + utf8);
    }
    out.resize(out.size() - outLeft);
    return out;
}

std::string portOpenFailed() {
    return cp1251("COM \u043f\u043e\u0440\u0442\u0430 \u043d\u0435 \u043c\u043e\u0436\u0435 "
                  "\u0434\u0430 \u0431\u044a\u0434\u0435 \u0438\u043d\u0438\u0446\u0438\u0430"
                  "\u043b\u0438\u0437\u0438\u0440\u0430\u043d!");
}

std::string portCloseFailed() {
    return cp1251("COM \u043f\u043e\u0440\u0442\u0430 \u043d\u0435 \u043c\u043e\u0436\u0435 "
                  "\u0434\u0430 \u0431\u044a\u0434\u0435 \u043e\u0441\u0432\u043e\u0431\u043e"
                  "\u0434\u0435\u043d!");
}

const std::vector<std::pair<std::string, std::string>>& responseTexts() {
    static const std::vector<std::pair<std::string, std::string>> texts = {
        {"17", "\u0422\u0440\u0430\u043d\u0437\u0430\u043a\u0446\u0438\u044f\u0442\u0430 \u0435 "
               "\u0441\u043f\u0440\u044f\u043d\u0430 \u043e\u0442 \u043f\u043e\u0442\u0440\u0435"
               "\u0431\u0438\u0442\u0435\u043b\u044f!"},
        {"18", "\u0412\u0440\u0435\u043c\u0435\u0442\u043e \u0437\u0430 \u0440\u0435\u0430\u043a"
               "\u0446\u0438\u044f \u043d\u0430 \u043a\u043b\u0438\u0435\u043d\u0442\u0430 \u0438"
               "\u0437\u0442\u0435\u0447\u0435"},
        {"08", "\u0422\u0440\u0430\u043d\u0437\u0430\u043a\u0446\u0438\u044f\u0442\u0430 \u0435 "
               "\u043e\u0442\u0445\u0432\u044a\u0440\u043b\u0435\u043d\u0430 \u043e\u0442 \u0441"
               "\u0438\u0441\u0442\u0435\u043c\u0438\u0442\u0435 \u043d\u0430 \u0417\u0410\u0412"
               "\u0415\u041b\u0422\u041e"},
        {"10", "\u041d\u0435\u043e\u0431\u0440\u0430\u0442\u0438\u043c \u043f\u0440\u043e\u0431"
               "\u043b\u0435\u043c"},
        {"07", "\u0422\u0435\u0445\u043d\u0438\u0447\u0435\u0441\u043a\u0438 \u043f\u0440\u043e"
               "\u0431\u043b\u0435\u043c"},
        {"0D", "\u0420\u0430\u0437\u043b\u0438\u0447\u043d\u0430 \u0446\u0435\u043d\u0430"},
        {"0F", "\u0422\u0435\u0445\u043d\u0438\u0447\u0435\u0441\u043a\u0438 \u043f\u0440\u043e"
               "\u0431\u043b\u0435\u043c \u0441 \u0441\u044a\u0440\u0432\u044a\u0440\u0430 \u043d"
               "\u0430 \u0417\u0410\u0412\u0415\u041b\u0422\u041e"},
        {"80", "\u041f\u0440\u043e\u0431\u043b\u0435\u043c \u0432 \u043f\u0440\u043e\u0442\u043e"
               "\u043a\u043e\u043b\u0430 RuvPosInterface.dll -> \u041f\u041e\u0421 \u0422\u0435"
               "\u0440\u043c\u0438\u043d\u0430\u043b"},
        {"30", "\u041d\u0435 \u0435 \u043d\u0430\u043c\u0435\u0440\u0435\u043d\u0430 \u043a\u0440"
               "\u0435\u0434\u0438\u0442\u043d\u0430 \u043a\u0430\u0440\u0442\u0430"},
        {"98", "\u041d\u0435 \u0435 \u043d\u0430\u043c\u0435\u0440\u0435\u043d \u041f\u041e\u0421 "
               "\u0442\u0435\u0440\u043c\u0438\u043d\u0430\u043b"},
        {"99", "\u0412\u0440\u0435\u043c\u0435\u0442\u043e \u0437\u0430 \u043e\u0431\u0440\u0430"
               "\u0442\u043d\u0430 \u0432\u0440\u044a\u0437\u043a\u0430 \u043e\u0442 \u0417\u0410"
               "\u0412\u0415\u041b\u0422\u041e \u0438\u0437\u0442\u0435\u0447\u0435!"},
    };
    return texts;
}

std::string undefinedResponse() {
    return cp1251(
        "\u041d\u0435\u043e\u043f\u0440\u0435\u0434\u0435\u043b\u0435\u043d\u0430 \u0433\u0440"
        "\u0435\u0448\u043a\u0430.");
}
