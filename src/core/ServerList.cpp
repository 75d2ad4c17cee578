#include "core/ServerList.h"

namespace vantry {

namespace {

template <class Record>
Record* LinkAtHead(std::unique_ptr<Record>& chain, std::unique_ptr<Record> record) {
    record->Next = std::move(chain);
    chain = std::move(record);
    return chain.get();
}

template <class Record>
Record* Find(const std::unique_ptr<Record>& chain, std::string_view key) {
    for (Record* r = chain.get(); r != nullptr; r = r->Next.get()) {
        if (r->Name == key)
            return r;
    }
    return nullptr;
}

template <class Record>
void Remove(std::unique_ptr<Record>& chain, std::string_view key) {
    for (std::unique_ptr<Record>* link = &chain; *link; link = &(*link)->Next) {
        if ((*link)->Name == key) {
            std::unique_ptr<Record> gone = std::move(*link);
            *link = std::move(gone->Next);
            return;
        }
    }
}

// key is moved into the record; through the template's dependent type the check cannot see that.
template <class Record, class Object>
Record* AddRecord(std::unique_ptr<Record>& chain,
                  std::string key,  // NOLINT(performance-unnecessary-value-param)
                  TreeNode* currentNode, TreeNode* formerNode, Object* Record::*field, Object* object) {
    auto r = std::make_unique<Record>();
    r->Name = std::move(key);
    r->CurrentNode = currentNode;
    r->FormerNode = formerNode;
    (*r).*field = object;
    return LinkAtHead(chain, std::move(r));
}

// Long chains are released iteratively, so their length never bounds the stack.
template <class Record>
void ReleaseChain(std::unique_ptr<Record>& chain) {
    while (chain)
        chain = std::move(chain->Next);
}

}  // namespace

ServerNodeT::~ServerNodeT() {
    ReleaseChain(Users);
    ReleaseChain(Next);
}

ServerNodeT* AddServerNode(ServerChain& chain, std::string name, std::string password,
                           std::unique_ptr<TServer> server, TreeNode* formerNode, TreeNode* currentNode) {
    auto r = std::make_unique<ServerNodeT>();
    r->Name = std::move(name);
    r->Password = std::move(password);
    r->Server = std::move(server);
    r->FormerNode = formerNode;
    r->CurrentNode = currentNode;
    return LinkAtHead(chain, std::move(r));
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
    return Find(chain, key);
}
UserNodeT* FindUserNode(const UserChain& chain, std::string_view key) {
    return Find(chain, key);
}
ShareNodeT* FindShareNode(const ShareChain& chain, std::string_view key) {
    return Find(chain, key);
}
FileNodeT* FindFileNode(const FileChain& chain, std::string_view key) {
    return Find(chain, key);
}

void RemoveServerNode(ServerChain& chain, std::string_view key) {
    Remove(chain, key);
}
void RemoveUserNode(UserChain& chain, std::string_view key) {
    Remove(chain, key);
}
void RemoveShareNode(ShareChain& chain, std::string_view key) {
    Remove(chain, key);
}
void RemoveFileNode(FileChain& chain, std::string_view key) {
    Remove(chain, key);
}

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
