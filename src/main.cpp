#include "app/startup.hpp"

int main(int argc, char** argv) { return varnet::run(argc, argv, varnet::Settings{}); }
