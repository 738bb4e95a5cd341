/*
 * Gives the tests one shared set of pointers to the library's exports, with types taken from the
 * interface header's own declarations.
 */
#ifndef RUVPOS_TESTS_HOSTLIBRARY_H
#define RUVPOS_TESTS_HOSTLIBRARY_H

#include "RuvPosInterface.h"

#include <string>
#include <vector>

// The library as a cash register sees it: loaded at run time, its functions
// looked up by their plain names and called through pointers.
class HostLibrary {
  public:
    using Init = decltype(&initlibrary);
    using Deinit = decltype(&deinitlibrary);
    using Test = decltype(&testConnection);
    using Amount = decltype(&functionOne);
    using AmountCashback = decltype(&functionThree);
    using AmountPremiumScheme = decltype(&functionSeven);
    using AmountCashbackPremiumScheme = decltype(&functionEight);
    using PremiumScheme = decltype(&functionNine);
    using AmountScheme = decltype(&functionB);
    using Close = decltype(&functionC);

    // The first call loads the library; later calls return the same object.
    static HostLibrary& instance();

    static const std::vector<std::string>& exportNames();

    // dlsym checks no signature, so each type here must match its export: two, four and five rely
    // on functionOne's, six on functionThree's, a on functionNine's.
    Init init = nullptr;
    Deinit deinit = nullptr;
    Test test = nullptr;
    Amount one = nullptr;
    Amount two = nullptr;
    AmountCashback three = nullptr;
    Amount four = nullptr;
    Amount five = nullptr;
    AmountCashback six = nullptr;
    AmountPremiumScheme seven = nullptr;
    AmountCashbackPremiumScheme eight = nullptr;
    PremiumScheme nine = nullptr;
    PremiumScheme a = nullptr;
    AmountScheme b = nullptr;
    Close c = nullptr;

  private:
    HostLibrary();
    // Not passed to dlclose, so the pointers stay valid until the process ends.
    void* handle_ = nullptr;
};

#endif
