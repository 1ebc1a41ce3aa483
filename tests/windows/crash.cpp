// A stand-in for htpasswd as a Windows program that ends as a crashed
// program does: with the exit code of an access violation (0xC0000005),
// after a line on standard error. Ending with the code rather than faulting
// keeps wine's debugger out of the test. Plain C++.
#include <cstdlib>
#include <iostream>

int wmain() {
    std::cerr << "about to fail" << std::endl;
    std::_Exit(static_cast<int>(0xC0000005u));
}
