#pragma once
// A list whose copies share their items. A conversation is copied whole on every
// save and every export; with items shared, that copy costs a pointer per message
// on the thread taking it, however long the messages are. The copy can then be read
// on another thread: an item is never changed while another list holds it (`edit`
// copies it first), and only the thread that owns a list copies or changes it.

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace melko {

template <typename T>
class SharedList {
    using Items = std::vector<std::shared_ptr<T>>;

public:
    using value_type = T;
    using size_type = std::size_t;
    using reference = const T&;
    using const_reference = const T&;

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T*;
        using reference = const T&;

        const_iterator() = default;
        reference operator*() const { return **m_at; }
        pointer operator->() const { return m_at->get(); }
        reference operator[](difference_type n) const { return *m_at[n]; }
        const_iterator& operator++() { return ++m_at, *this; }
        const_iterator operator++(int) { return const_iterator(m_at++); }
        const_iterator& operator--() { return --m_at, *this; }
        const_iterator operator--(int) { return const_iterator(m_at--); }
        const_iterator& operator+=(difference_type n) { return m_at += n, *this; }
        const_iterator& operator-=(difference_type n) { return m_at -= n, *this; }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) { return a.m_at - b.m_at; }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.m_at == b.m_at; }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.m_at <=> b.m_at; }

    private:
        friend class SharedList;
        explicit const_iterator(typename Items::const_iterator at) : m_at(at) {}
        typename Items::const_iterator m_at;
    };
    using iterator = const_iterator;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    SharedList() = default;
    // Implicit: a plain vector of items stands wherever a list is asked for.
    SharedList(std::vector<T> items) {  // NOLINT(google-explicit-constructor)
        m_items.reserve(items.size());
        for (T& item : items) m_items.push_back(std::make_shared<T>(std::move(item)));
    }
    SharedList(std::initializer_list<T> items) : SharedList(std::vector<T>(items)) {}

    size_type size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    const T& operator[](size_type index) const { return *m_items[index]; }
    const T& at(size_type index) const { return *m_items.at(index); }
    const T& front() const { return *m_items.front(); }
    const T& back() const { return *m_items.back(); }
    const_iterator begin() const { return const_iterator(m_items.begin()); }
    const_iterator end() const { return const_iterator(m_items.end()); }
    const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

    void push_back(T item) { m_items.push_back(std::make_shared<T>(std::move(item))); }
    template <typename... Args>
    const T& emplace_back(Args&&... args) {
        return *m_items.emplace_back(std::make_shared<T>(std::forward<Args>(args)...));
    }
    const_iterator insert(const_iterator at, T item) {
        return const_iterator(m_items.insert(at.m_at, std::make_shared<T>(std::move(item))));
    }
    void reserve(size_type count) { m_items.reserve(count); }
    void clear() { m_items.clear(); }
    const_iterator erase(const_iterator at) { return const_iterator(m_items.erase(at.m_at)); }
    const_iterator erase(const_iterator from, const_iterator to) {
        return const_iterator(m_items.erase(from.m_at, to.m_at));
    }
    // The item to change, copied first when another list still holds it.
    T& edit(size_type index) {
        std::shared_ptr<T>& item = m_items[index];
        if (item.use_count() > 1) item = std::make_shared<T>(std::as_const(*item));
        return *item;
    }
    T& edit(const_iterator at) { return edit(size_type(at - begin())); }

    // Items `from` to `to`, shared with this list.
    SharedList slice(size_type from, size_type to) const {
        SharedList part;
        part.m_items.assign(m_items.begin() + std::ptrdiff_t(from), m_items.begin() + std::ptrdiff_t(to));
        return part;
    }
    std::vector<T> toVector() const { return std::vector<T>(begin(), end()); }

    friend bool operator==(const SharedList& a, const SharedList& b) {
        if (a.size() != b.size()) return false;
        for (size_type i = 0; i < a.size(); ++i)
            if (a.m_items[i] != b.m_items[i] && !(*a.m_items[i] == *b.m_items[i])) return false;
        return true;
    }

private:
    Items m_items;
};

}  // namespace melko
