#pragma once
// Storage a surge grew goes back once the surge is over. A container that held
// more than `keep` elements' room and used under an eighth of it this round is
// emptied of its storage; one busy at its size keeps it, so steady traffic
// allocates nothing, and a burst costs its memory only while it lasts.
#include <cstddef>

namespace MMORPG {

// True when the storage was given back (the container is then empty).
template <class Container>
bool ShrinkAfterSurge(Container& container, size_t usedThisRound, size_t keep) {
    if (container.capacity() <= keep || usedThisRound >= container.capacity() / 8) return false;
    Container().swap(container);
    return true;
}

}  // namespace MMORPG
