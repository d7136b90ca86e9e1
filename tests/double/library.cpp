/*
 * Looks records up by scanning the library's vectors from the front, so the first match wins; an
 * unknown id gives null, an unknown handle throws. Results refer to the stored records themselves,
 * not copies, and can dangle once that vector grows or loses elements.
 */
#include "library.hpp"

#include <stdexcept>

namespace tavlo::doubles {

namespace {

// T deduces as const inside const members, so decltype yields a const or mutable pointer to match;
// items[0] is never evaluated, so an empty vector is fine.
template <class T>
auto FindById(T& items, const std::string& id) -> decltype(&items[0]) {
  for (auto& item : items)
    if (item.id == id) return &item;
  return nullptr;
}

template <class T>
const auto& FindByHandle(const T& items, const std::string& handle, const char* what) {
  for (const auto& item : items)
    if (item.handle == handle) return item;
  // For what = "album" and handle "bgi": the seed library has no album named "bgi".
  throw std::out_of_range(std::string("the seed library has no ") + what + " named \"" + handle + "\"");
}

}  // namespace

const User* Library::FindUser(const std::string& id) const { return FindById(users, id); }
const Asset* Library::FindAsset(const std::string& id) const { return FindById(assets, id); }
Asset* Library::FindAsset(const std::string& id) { return FindById(assets, id); }
const Person* Library::FindPerson(const std::string& id) const { return FindById(people, id); }
const Album* Library::FindAlbum(const std::string& id) const { return FindById(albums, id); }
Album* Library::FindAlbum(const std::string& id) { return FindById(albums, id); }
const Tag* Library::FindTag(const std::string& id) const { return FindById(tags, id); }
const Memory* Library::FindMemory(const std::string& id) const { return FindById(memories, id); }

const User& Library::UserNamed(const std::string& h) const { return FindByHandle(users, h, "user"); }
// Added assets have an empty handle, so "" finds the first of them instead of throwing.
const Asset& Library::AssetNamed(const std::string& h) const { return FindByHandle(assets, h, "asset"); }
const Person& Library::PersonNamed(const std::string& h) const { return FindByHandle(people, h, "person"); }
const Album& Library::AlbumNamed(const std::string& h) const { return FindByHandle(albums, h, "album"); }
const Tag& Library::TagNamed(const std::string& h) const { return FindByHandle(tags, h, "tag"); }
const Memory& Library::MemoryNamed(const std::string& h) const { return FindByHandle(memories, h, "memory"); }

}  // namespace tavlo::doubles
