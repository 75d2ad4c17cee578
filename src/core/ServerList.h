#pragma once
// The server list: chained records of the computers and of their open users, shares and files,
// keyed by exact name. Every chain inserts at its head, so a walk visits the newest first.
#include <memory>
#include <string>
#include <string_view>

#include "core/Server.h"

namespace vantry {

class TreeNode;

struct FileNodeT {
    std::string Name;
    bool Seen = true;
    TreeNode* CurrentNode = nullptr;
    TreeNode* FormerNode = nullptr;
    TFile* File = nullptr;
    std::unique_ptr<FileNodeT> Next;
};

struct ShareNodeT {
    std::string Name;
    bool Seen = true;
    TreeNode* CurrentNode = nullptr;
    TreeNode* FormerNode = nullptr;
    TShare* Share = nullptr;
    std::unique_ptr<FileNodeT> Files;
    std::unique_ptr<ShareNodeT> Next;
};

struct UserNodeT {
    std::string Name;
    bool Seen = true;
    TreeNode* CurrentNode = nullptr;
    TreeNode* FormerNode = nullptr;
    TUser* User = nullptr;
    std::unique_ptr<ShareNodeT> Shares;
    std::unique_ptr<UserNodeT> Next;
};

struct ServerNodeT {
    std::string Name;
    bool Online = true;
    std::string Password;  // held for the run only; never shown or logged
    int SkippedPolls = 0;  // refresh ticks in a row whose listing failed and was kept as it was
    TreeNode* CurrentNode = nullptr;
    TreeNode* FormerNode = nullptr;
    std::unique_ptr<TServer> Server;  // shared with the two root nodes, which only point
    std::unique_ptr<UserNodeT> Users;
    std::unique_ptr<ServerNodeT> Next;

    ~ServerNodeT();
};

using ServerChain = std::unique_ptr<ServerNodeT>;
using UserChain = std::unique_ptr<UserNodeT>;
using ShareChain = std::unique_ptr<ShareNodeT>;
using FileChain = std::unique_ptr<FileNodeT>;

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
void ForEachNode(const std::unique_ptr<Record>& head, Fn&& fn) {
    for (Record* r = head.get(); r != nullptr; r = r->Next.get())
        fn(*r);
}

}  // namespace vantry
