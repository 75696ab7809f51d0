#ifndef CORVANERESOURCES_H
#define CORVANERESOURCES_H

// The program's images (":/images/Images/...") live in a static library; they
// are registered the first time a window that shows them is built.
namespace corvaneResources {
void init();
}

#endif
