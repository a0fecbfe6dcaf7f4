// The yardstick of zavrun's start: a C++ "hello world" built by the same build.
#include <iostream>

int main()
{
    std::cout << "hello world\n";
}
