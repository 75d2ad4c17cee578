/*
 * Creates, finds and removes the records that tie a key to its connection object and to its node
 * in each tree. Records nest: a server holds a chain of users, a user a chain of shares, a share a
 * chain of files, and each function works on the one chain it is given. A server record owns its
 * TServer, while the others store a plain pointer to an object owned elsewhere.
 */
#include "core/ServerList.h"

namespace vantry {

namespace {

// key is moved into the record; through the template's dependent type the check cannot see that.
template <class Record, class Object>
Record* AddRecord(NodeChain<Record>& chain,
                  std::string key,  // NOLINT(performance-unnecessary-value-param)
                  TreeNode* currentNode, TreeNode* formerNode, Object* Record::*field, Object* object) {
    // One body serves users, shares and files: field is a pointer to member that says which member
    // of the record receives the object.
    auto r = std::make_unique<Record>();
    r->Name = std::move(key);
    r->CurrentNode = currentNode;
    r->FormerNode = formerNode;
    (*r).*field = object;
    return chain.LinkAtHead(std::move(r));
}

}  // namespace

// Takes the former node before the current one, the reverse of the three functions below. Both are
// TreeNode pointers, so swapped arguments would still compile.
ServerNodeT* AddServerNode(ServerChain& chain, std::string name, std::string password,
                           std::unique_ptr<TServer> server, TreeNode* formerNode, TreeNode* currentNode) {
    auto r = std::make_unique<ServerNodeT>();
    r->Name = std::move(name);
    r->Password = std::move(password);
    r->Server = std::move(server);
    r->FormerNode = formerNode;
    r->CurrentNode = currentNode;
    return chain.LinkAtHead(std::move(r));
}

UserNodeT* AddUserNode(UserChain& chain, std::string key, TreeNode* currentNode, TreeNode* formerNode,
                       TUser* user) {
    return AddRecord(chain, std::move(key), currentNode, formerNode, &UserNodeT::User, user);
}

ShareNodeT* AddShareNode(ShareChain& chain, std::string key, TreeNode* currentNode, TreeNode* formerNode,
                         TShare* share) {
    return AddRecord(chain, std::move(key), currentNode, formerNode, &ShareNodeT::Share, share);
}

FileNodeT* AddFileNode(FileChain& chain, std::string key, TreeNode* currentNode, TreeNode* formerNode,
                       TFile* file) {
    return AddRecord(chain, std::move(key), currentNode, formerNode, &FileNodeT::File, file);
}

ServerNodeT* FindServerNode(const ServerChain& chain, std::string_view key) {
    return chain.Find(key);
}
UserNodeT* FindUserNode(const UserChain& chain, std::string_view key) {
    return chain.Find(key);
}
ShareNodeT* FindShareNode(const ShareChain& chain, std::string_view key) {
    return chain.Find(key);
}
FileNodeT* FindFileNode(const FileChain& chain, std::string_view key) {
    return chain.Find(key);
}

// The root nodes in both trees point at the TServer this record owns, so they should be deleted
// before the record is destroyed.
void RemoveServerNode(ServerChain& chain, std::string_view key) {
    chain.Remove(key);
}
void RemoveUserNode(UserChain& chain, std::string_view key) {
    chain.Remove(key);
}
void RemoveShareNode(ShareChain& chain, std::string_view key) {
    chain.Remove(key);
}
void RemoveFileNode(FileChain& chain, std::string_view key) {
    chain.Remove(key);
}

// Clears Seen on the whole nest below the server but not on the server record itself. With one
// user, two shares and three files in each share, 1 + 2 + 6 = 9 flags are reset.
void MarkAllUnseen(ServerNodeT& server) {
    ForEachNode(server.Users, [](UserNodeT& u) {
        u.Seen = false;
        ForEachNode(u.Shares, [](ShareNodeT& s) {
            s.Seen = false;
            ForEachNode(s.Files, [](FileNodeT& f) { f.Seen = false; });
        });
    });
}

}  // namespace vantry
