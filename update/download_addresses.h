// Where the program's builds are published: the download server's host and
// the paths of the library and of its version information (the MD5 text,
// with the library's date as its Last-Modified time). The add-on
// definition's update link and the self-update's downloads share the host.
#pragma once

#define KX_DOWNLOAD_HOST "download.kestrix.example"
#define KX_LIBRARY_PATH "/kestrix/x64/d3d11.dll"
#define KX_VERSION_INFO_PATH "/kestrix/x64/d3d11.dll.md5sum"
