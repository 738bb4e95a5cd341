#ifndef RUVPOS_DIALOGUE_PORTTEXTS_H
#define RUVPOS_DIALOGUE_PORTTEXTS_H

namespace ruvpos {

// The serial port's failures as the host shows them, windows-1251 bytes.

// "COM porta ne mozhe da bade initsializiran!": the port cannot be opened
// or configured.
constexpr const char portOpenFailedText[] =
    "COM \357\356\360\362\340 \355\345 \354\356\346\345 \344\340 \341\372\344\345 "
    "\350\355\350\366\350\340\353\350\347\350\360\340\355!";

// "COM porta ne mozhe da bade osvoboden!": the port cannot be released.
constexpr const char portCloseFailedText[] =
    "COM \357\356\360\362\340 \355\345 \354\356\346\345 \344\340 \341\372\344\345 "
    "\356\361\342\356\341\356\344\345\355!";

} // namespace ruvpos

#endif
