// Runs the Python code given as its one argument in two interpreters, one
// after the other: the first is finalized (Py_FinalizeEx) before the second
// starts, as a program that embeds Python and restarts it does. The code sees
// the name `round`, 1 or 2; whatever it raises is printed. Exit status 0 when
// both rounds ran and finalized.
#include <Python.h>

#include <string>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  for (int round = 1; round <= 2; ++round) {
    Py_Initialize();
    const std::string code = "round = " + std::to_string(round) + "\n" + argv[1];
    PyRun_SimpleString(code.c_str());
    if (Py_FinalizeEx() < 0) return 1;
  }
  return 0;
}
