// The reference of molvar-admin's start-up: a bare Qt command-line program that makes its application object and
// prints one line.
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    std::puts("Gebruik: bare-line");
    return 0;
}
