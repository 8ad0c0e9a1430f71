/*
 * Hands control to tabulo::run(), whose result becomes the exit status.
 */
#include "app/startup.h"

int main() { return tabulo::run(); }
