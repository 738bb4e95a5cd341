#include "PortProbe.h"

namespace ruvcli {

// "COM порта не може да бъде инициализиран!"
const char* const portOpenFailedText =
    "COM \357\356\360\362\340 \355\345 \354\356\346\345 \344\340 \341\372\344\345 "
    "\350\355\350\366\350\340\353\350\347\350\360\340\355!";

} // namespace ruvcli
