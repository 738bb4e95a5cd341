/* A library with fourteen of the fifteen exports: functionC is missing. The
   Pascal unit and the Java package must refuse it at load, naming functionC,
   and keep nothing of it; built at the program's width and at the other one. None of these is
   ever called, so they take no arguments. */

int initlibrary(void) {
    return 0;
}
int deinitlibrary(void) {
    return 0;
}
int testConnection(void) {
    return 0;
}
int functionOne(void) {
    return 0;
}
int functionTwo(void) {
    return 0;
}
int functionThree(void) {
    return 0;
}
int functionFour(void) {
    return 0;
}
int functionFive(void) {
    return 0;
}
int functionSix(void) {
    return 0;
}
int functionSeven(void) {
    return 0;
}
int functionEight(void) {
    return 0;
}
int functionNine(void) {
    return 0;
}
int functionA(void) {
    return 0;
}
int functionB(void) {
    return 0;
}
