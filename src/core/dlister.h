// Doubly linked lists: dlister holds pointers to elements in nodes of its
// own; dlistbase links nodes that embed their element (dlistel).
#pragma once

#include <cstddef>

#include "core/block_recycler.h"

// The linking shared by both lists, on nodes with next and prev members.
namespace dlist_links {

// Makes n, whose prev is already the old tail, the last node.
template <class N> void linkTail(N*& head, N*& tail, N* n) {
    if (tail)
        tail->next = n;
    else
        head = n;
    tail = n;
}

// Makes n, whose next is already the old head, the first node.
template <class N> void linkHead(N*& head, N*& tail, N* n) {
    if (head)
        head->prev = n;
    else
        tail = n;
    head = n;
}

// Takes n out of the chain (its own links are left as they were).
template <class N> void unlink(N*& head, N*& tail, N* n) {
    if (n->prev)
        n->prev->next = n->next;
    else
        head = n->next;
    if (n->next)
        n->next->prev = n->prev;
    else
        tail = n->prev;
}

// Deletes every node of the chain and leaves it empty.
template <class N> void deleteAll(N*& head, N*& tail) {
    for (N* n = head; n;) {
        N* next = n->next;
        delete n;
        n = next;
    }
    head = tail = nullptr;
}

} // namespace dlist_links

template <class T> class dlister {
public:
    struct Node {
        T* item;
        Node* next; // null at the end
        Node* prev; // null at the start
        // A table lists each symbol it holds: one node per declaration of a script loop's pass.
        VORN_RECYCLED_BLOCKS(Node)
    };

    dlister() : m_head(nullptr), m_tail(nullptr), m_count(0), m_index(nullptr) {}
    dlister(const dlister&) = delete;
    dlister& operator=(const dlister&) = delete;
    // Frees the nodes only; the elements belong to someone else.
    virtual ~dlister() { clear(); }

    Node* head() const { return m_head; }
    Node* tail() const { return m_tail; }
    unsigned long count() const { return m_count; }
    bool isEmpty() const { return m_head == nullptr; }

    Node* append(T* item) { return link(new Node{item, nullptr, m_tail}); }

    Node* prepend(T* item) {
        dropIndex();
        Node* n = new Node{item, m_head, nullptr};
        dlist_links::linkHead(m_head, m_tail, n);
        ++m_count;
        return n;
    }

    // Inserts behind pos (at the front when pos is null).
    Node* insertAfter(Node* pos, T* item) {
        if (!pos) return prepend(item);
        if (pos == m_tail) return append(item);
        dropIndex();
        Node* n = new Node{item, pos->next, pos};
        pos->next->prev = n;
        pos->next = n;
        ++m_count;
        return n;
    }

    // Inserts before pos (at the end when pos is null).
    Node* insertBefore(Node* pos, T* item) {
        if (!pos) return append(item);
        return insertAfter(pos->prev, item);
    }

    // Unlinks and frees a node of this list; returns its element.
    T* unlink(Node* n) {
        dropIndex();
        dlist_links::unlink(m_head, m_tail, n);
        --m_count;
        T* item = n->item;
        delete n;
        return item;
    }

    Node* find(const T* item) const {
        for (Node* n = m_head; n; n = n->next)
            if (n->item == item) return n;
        return nullptr;
    }

    // Removes the first node holding the element; false when there is none.
    bool remove(const T* item) {
        Node* n = find(item);
        if (!n) return false;
        unlink(n);
        return true;
    }

    // Frees every node; the elements stay.
    void clear() {
        dropIndex();
        dlist_links::deleteAll(m_head, m_tail);
        m_count = 0;
    }

    // Deletes every element and node and empties the list.
    void totalFree() {
        dropIndex();
        for (Node* n = m_head; n;) {
            Node* next = n->next;
            delete n->item;
            delete n;
            n = next;
        }
        m_head = m_tail = nullptr;
        m_count = 0;
    }

    // Element pointers by position, built on demand and discarded by every
    // change of the list. Null for an empty list.
    T* const* indexArray() {
        if (!m_index && m_count) {
            m_index = new T*[m_count];
            unsigned long i = 0;
            for (Node* n = m_head; n; n = n->next)
                m_index[i++] = n->item;
        }
        return m_index;
    }

    // Element at a position, null past the end.
    T* at(unsigned long i) {
        if (i >= m_count) return nullptr;
        return indexArray()[i];
    }

private:
    Node* link(Node* n) {
        dropIndex();
        dlist_links::linkTail(m_head, m_tail, n);
        ++m_count;
        return n;
    }
    void dropIndex() {
        delete[] m_index;
        m_index = nullptr;
    }

    Node* m_head;
    Node* m_tail;
    unsigned long m_count;
    T** m_index;
};

// A dlister that owns its elements: destroying it deletes them.
template <class T> class dlisterdel : public dlister<T> {
public:
    ~dlisterdel() override { this->totalFree(); }
};

// A node that embeds its element.
template <class T> struct dlistel {
    T item;
    dlistel* next;
    dlistel* prev;
};

// A list of nodes with next and prev members (such as dlistel) that the
// list links in place.
template <class N> class dlistbase {
public:
    dlistbase() : m_head(nullptr), m_tail(nullptr) {}
    dlistbase(const dlistbase&) = delete;
    dlistbase& operator=(const dlistbase&) = delete;
    // Unlinks nothing and frees nothing: nodes are owned by whoever made them.
    ~dlistbase() {}

    N* head() const { return m_head; }
    N* tail() const { return m_tail; }
    bool isEmpty() const { return m_head == nullptr; }

    N* append(N* n) {
        n->next = nullptr;
        n->prev = m_tail;
        dlist_links::linkTail(m_head, m_tail, n);
        return n;
    }

    N* prepend(N* n) {
        n->prev = nullptr;
        n->next = m_head;
        dlist_links::linkHead(m_head, m_tail, n);
        return n;
    }

    void unlink(N* n) {
        dlist_links::unlink(m_head, m_tail, n);
        n->next = n->prev = nullptr;
    }

    // Unlinks one node and deletes it (its element with it).
    void del(N* n) {
        unlink(n);
        delete n;
    }

    // Deletes every node and empties the list.
    void totalFree() { dlist_links::deleteAll(m_head, m_tail); }

private:
    N* m_head;
    N* m_tail;
};
