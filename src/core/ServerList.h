#pragma once
// The server list: chained records of the computers and of their open users, shares and files,
// keyed by exact name. Every chain inserts at its head, so a walk visits the newest first. Beside
// each chain sits a hash index of its names, so that a lookup costs the same at a file server's
// thousand users as at one; it views the records' own names and never copies a key.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/Server.h"

namespace vantry {

class TreeNode;

// The head of a chain of records and the index of its names. Read it like the head pointer it
// replaces (get, ->, *, a test against null); records are linked and unlinked only through the
// list operations below, which keep the index in step.
template <class Record>
class NodeChain {
  public:
    NodeChain() = default;
    ~NodeChain() { reset(); }
    NodeChain(const NodeChain&) = delete;
    NodeChain& operator=(const NodeChain&) = delete;
    NodeChain(NodeChain&&) = delete;
    NodeChain& operator=(NodeChain&&) = delete;

    Record* get() const { return head_.get(); }
    Record* operator->() const { return head_.get(); }
    Record& operator*() const { return *head_; }
    explicit operator bool() const { return head_ != nullptr; }
    friend bool operator==(const NodeChain& chain, std::nullptr_t) { return chain.head_ == nullptr; }

    // Releases every record of the chain (not what their own chains hold beyond them).
    void reset() {
        index_.clear();
        shadowed_ = 0;
        // Long chains are released iteratively, so their length never bounds the stack.
        while (head_)
            head_ = std::move(head_->Next);
    }

    // The newest record with exactly this name, or null.
    Record* Find(std::string_view key) const {
        const auto it = index_.find(key);
        return it == index_.end() ? nullptr : it->second;
    }

    Record* LinkAtHead(std::unique_ptr<Record> record) {
        record->Prev = nullptr;
        if (head_)
            head_->Prev = record.get();
        record->Next = std::move(head_);
        head_ = std::move(record);
        auto [it, added] = index_.try_emplace(std::string_view(head_->Name), head_.get());
        if (!added) {
            // A second record of one name (the list's callers look up before they add, so this
            // is a caller's slip): the newest answers, the older one waits behind it.
            it->second = head_.get();
            ++shadowed_;
        }
        return head_.get();
    }

    // Unlinks and releases the newest record with this name; nothing happens when there is none.
    void Remove(std::string_view key) {
        const auto it = index_.find(key);
        if (it == index_.end())
            return;
        Record* gone = it->second;
        index_.erase(it);
        Record* after = gone->Next.get();
        std::unique_ptr<Record>& link = gone->Prev ? gone->Prev->Next : head_;
        if (after != nullptr)
            after->Prev = gone->Prev;
        std::unique_ptr<Record> owned = std::move(link);
        link = std::move(owned->Next);
        if (shadowed_ > 0) {
            // An older record of the same name, if there is one, answers from now on.
            for (Record* r = after; r != nullptr; r = r->Next.get()) {
                if (r->Name == key) {
                    index_.emplace(std::string_view(r->Name), r);
                    --shadowed_;
                    break;
                }
            }
        }
    }

  private:
    std::unique_ptr<Record> head_;
    // Views the names held by the records themselves; a record's name never changes once linked.
    std::unordered_map<std::string_view, Record*> index_;
    std::size_t shadowed_ = 0;  // records whose name an earlier entry already indexes
};

struct FileNodeT {
    std::string Name;
    bool Seen = true;
    TreeNode* CurrentNode = nullptr;
    TreeNode* FormerNode = nullptr;
    TFile* File = nullptr;
    std::unique_ptr<FileNodeT> Next;
    FileNodeT* Prev = nullptr;  // the chain's own back link, for unlinking without a walk
};

struct ShareNodeT {
    std::string Name;
    bool Seen = true;
    TreeNode* CurrentNode = nullptr;
    TreeNode* FormerNode = nullptr;
    TShare* Share = nullptr;
    NodeChain<FileNodeT> Files;
    std::unique_ptr<ShareNodeT> Next;
    ShareNodeT* Prev = nullptr;
};

struct UserNodeT {
    std::string Name;
    bool Seen = true;
    TreeNode* CurrentNode = nullptr;
    TreeNode* FormerNode = nullptr;
    TUser* User = nullptr;
    NodeChain<ShareNodeT> Shares;
    std::unique_ptr<UserNodeT> Next;
    UserNodeT* Prev = nullptr;
};

struct ServerNodeT {
    std::string Name;
    bool Online = true;
    std::string Password;  // held for the run only; never shown or logged
    int SkippedPolls = 0;  // refresh ticks in a row whose listing failed and was kept as it was
    TreeNode* CurrentNode = nullptr;
    TreeNode* FormerNode = nullptr;
    std::unique_ptr<TServer> Server;  // shared with the two root nodes, which only point
    NodeChain<UserNodeT> Users;
    std::unique_ptr<ServerNodeT> Next;
    ServerNodeT* Prev = nullptr;
};

using ServerChain = NodeChain<ServerNodeT>;
using UserChain = NodeChain<UserNodeT>;
using ShareChain = NodeChain<ShareNodeT>;
using FileChain = NodeChain<FileNodeT>;

ServerNodeT* AddServerNode(ServerChain& chain, std::string name, std::string password,
                           std::unique_ptr<TServer> server, TreeNode* formerNode, TreeNode* currentNode);
UserNodeT* AddUserNode(UserChain& chain, std::string key, TreeNode* currentNode, TreeNode* formerNode,
                       TUser* user);
ShareNodeT* AddShareNode(ShareChain& chain, std::string key, TreeNode* currentNode, TreeNode* formerNode,
                         TShare* share);
FileNodeT* AddFileNode(FileChain& chain, std::string key, TreeNode* currentNode, TreeNode* formerNode,
                       TFile* file);

// Byte-for-byte comparison: letter case matters.
ServerNodeT* FindServerNode(const ServerChain& chain, std::string_view key);
UserNodeT* FindUserNode(const UserChain& chain, std::string_view key);
ShareNodeT* FindShareNode(const ShareChain& chain, std::string_view key);
FileNodeT* FindFileNode(const FileChain& chain, std::string_view key);

// Unlink and release the first record with that name; nothing happens when there is none.
void RemoveServerNode(ServerChain& chain, std::string_view key);
void RemoveUserNode(UserChain& chain, std::string_view key);
void RemoveShareNode(ShareChain& chain, std::string_view key);
void RemoveFileNode(FileChain& chain, std::string_view key);

// Clears Seen on every user, share and file record of the computer.
void MarkAllUnseen(ServerNodeT& server);

// Walks a chain from its head.
template <class Record, class Fn>
void ForEachNode(const NodeChain<Record>& chain, Fn&& fn) {
    for (Record* r = chain.get(); r != nullptr; r = r->Next.get())
        fn(*r);
}

}  // namespace vantry
