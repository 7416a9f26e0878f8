// ThreadFreeList: objects a thread has used and may use again, for searchers whose working
// memory costs more to make afresh than a short query takes. A searcher takes one for its life
// and gives it back when it is done.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace trovel::search::searcher {

// Up to Kept objects of type T per thread (enough for the searchers alive at once on a
// thread); more are freed. An object given back during the thread's exit, once the thread's
// list is gone (from another thread-local object's destructor), is freed instead.
template <typename T, size_t Kept>
class ThreadFreeList {
 public:
  // A used object, or a new one.
  static std::unique_ptr<T> Take() {
    if (gone() || list().objects.empty())
      return std::make_unique<T>();
    std::unique_ptr<T> t = std::move(list().objects.back());
    list().objects.pop_back();
    return t;
  }

  static void GiveBack(std::unique_ptr<T> t) {
    if (t != nullptr && !gone() && list().objects.size() < Kept)
      list().objects.push_back(std::move(t));
  }

 private:
  struct List {
    std::vector<std::unique_ptr<T>> objects;
    ~List() { gone() = true; }
  };
  static bool& gone() {
    thread_local bool g = false;
    return g;
  }
  static List& list() {
    thread_local List l;
    return l;
  }
};

}  // namespace trovel::search::searcher
