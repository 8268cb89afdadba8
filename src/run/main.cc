#include "run/conversion.h"

int main(int argc, char** argv) { return kestrin::run_conversion(argc, argv); }
