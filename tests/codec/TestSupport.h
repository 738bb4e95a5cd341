#ifndef RUVPOS_TESTS_CODEC_TESTSUPPORT_H
#define RUVPOS_TESTS_CODEC_TESTSUPPORT_H

#include "Field.h"
#include "Packeting.h"

#include <array>
#include <cstddef>
#include <exception>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace codectest {

// Bytes from hex text such as "02 31 30", and back; frames are compared in
// hex so that a failure shows which byte differs.
std::string bytes(std::string_view hex);
std::string hexOf(const std::string& data);

// The check byte and the frame of a payload, computed here without the codec
// so that parse tests do not depend on buildFrame.
char checkByteOf(const std::string& payload);
std::string frameOf(const std::string& payload);

// The text of the std::exception an action throws, or "" when it returns.
template <class Action> std::string errorOf(Action&& action) {
    try {
        std::forward<Action>(action)();
    } catch (const std::exception& error) {
        return error.what();
    }
    return {};
}

// Every member of a message as its accessors report it.
struct Snapshot {
    char messageType = '\0';
    std::string ecrNumber;
    char operationCode = '\0';
    std::array<std::string, ruvpos::FieldCount> fields;

    std::string& operator[](ruvpos::Field field) { return fields[ruvpos::indexOf(field)]; }
    bool operator==(const Snapshot& other) const;
};
Snapshot snapshotOf(const ruvpos::Packeting& message);
void PrintTo(const Snapshot& snapshot, std::ostream* out);

// A text that the frame of an outgoing message must hold at an offset of its
// payload.
struct Placed {
    std::size_t offset;
    std::string text;
};

// Checks a frame of an outgoing message: its length, STX, ETX, the check
// byte, and a payload made of exactly the placed texts.
void expectFrame(const std::string& frame, std::size_t frameLength,
                 const std::vector<Placed>& payload);

// One field setter of a message class, run on a fresh object: it stores a
// good value, then is offered a bad one. Reports the refusal text and the
// entry afterwards.
struct SetterCase {
    std::string name;
    std::size_t width;
    std::string refusal;
    std::function<std::pair<std::string, std::string>(const std::string& good,
                                                      const std::string& bad)>
        run;
};

template <class Message>
SetterCase setterCase(std::string name, void (Message::*set)(const std::string&),
                      std::string (ruvpos::Packeting::*get)() const, std::size_t width,
                      std::string refusal) {
    return {std::move(name), width, std::move(refusal),
            [set, get](const std::string& good, const std::string& bad) {
                Message message;
                (message.*set)(good);
                std::string error = errorOf([&] { (message.*set)(bad); });
                return std::pair{std::move(error), (message.*get)()};
            }};
}

// Runs each case with values one character short and one too long.
void expectSettersRefuseWrongWidths(const std::vector<SetterCase>& cases);

} // namespace codectest

#endif
