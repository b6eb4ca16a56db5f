#pragma once
// What a tool gets as its first argument: the main window, seen through the
// members and methods the tools read and call. The window implements it; the
// tool catalogue adds what its bodies need.

class ToolHost {
public:
    virtual ~ToolHost() = default;

protected:
    ToolHost() = default;
    ToolHost(const ToolHost&) = default;
    ToolHost& operator=(const ToolHost&) = default;
};
