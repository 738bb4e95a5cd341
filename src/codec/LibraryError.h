#ifndef RUVPOS_CODEC_LIBRARYERROR_H
#define RUVPOS_CODEC_LIBRARYERROR_H

#include <exception>
#include <string>

namespace ruvpos {

// The one error type of the library: a text that travels unchanged to the
// host's error callback. Every failure inside the library is raised as this
// or as another member of the std::exception family.
class LibraryError : public std::exception {
  public:
    explicit LibraryError(std::string text) : text_(std::move(text)) {}
    const char* what() const noexcept override { return text_.c_str(); }

  private:
    std::string text_;
};

} // namespace ruvpos

#endif
