#pragma once
// Storage a surge grew goes back once the surge is over. A container that held
// more than `keep` elements' room and used under an eighth of it this round is
// emptied of its storage; one busy at its size keeps it, so steady traffic
// allocates nothing, and a burst costs its memory only while it lasts.
#include <cstddef>

namespace MMORPG {

// Gives the storage back now when it is larger than `keep` elements' room; true
// when it did (the container is then empty). For buffers one rare large item grew,
// and with keep 0 for state a slot or connection must not carry to its next user.
template <class Container>
bool GiveBackAbove(Container& container, size_t keep) {
    if (container.capacity() <= keep) return false;
    Container().swap(container);
    return true;
}

// True when the storage was given back (the container is then empty).
template <class Container>
bool ShrinkAfterSurge(Container& container, size_t usedThisRound, size_t keep) {
    if (usedThisRound >= container.capacity() / 8) return false;
    return GiveBackAbove(container, keep);
}

}  // namespace MMORPG
