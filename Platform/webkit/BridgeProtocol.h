// What the page bridge's two ends agree on: the web-process extension
// (extension/PageExtension.cpp) calls the host's PageBridge over a private
// peer-to-peer D-Bus connection with these names and types. Plain constants
// only: the extension includes this file without the host's libraries.
//
// Page values travel as variants: "s" text, "d" number, "b" boolean, an
// empty "ay" null (the script's missing value; D-Bus has no empty tuple),
// "av" array, "a{sv}" object, nested at most kMaxPageValueDepth deep.
#pragma once

namespace quillet::webkit {

inline constexpr const char* kBridgeObjectPath = "/org/quillet/PageBridge";
inline constexpr const char* kBridgeInterface = "org.quillet.PageBridge";

/// Hello(s token) -> (at pages): the first call of every connection; the
/// answer lists the pages whose "file:" requests go to the host.
inline constexpr const char* kHelloMethod = "Hello";
/// RunHandler(t page, b mainFrame, s handler, b hasValue, v value) -> (v result)
inline constexpr const char* kRunHandlerMethod = "RunHandler";
/// Navigate(t page, s url) -> (b allow): the page's main frame is about to
/// request its new document; the page waits for the host's answer, and a
/// refused navigation is cancelled. Loads of other frames are not asked.
inline constexpr const char* kNavigateMethod = "Navigate";
/// UrlRequested(t page, s url): a cancelled sub-resource request; no reply.
inline constexpr const char* kUrlRequestedMethod = "UrlRequested";
/// PageCreated(t page): a page of the connection's web process was made
/// (again, after a process swap); no reply.
inline constexpr const char* kPageCreatedMethod = "PageCreated";
/// Signal FileUrls(t page, b toHost): whether that page's "file:" requests
/// go to the host from now on.
inline constexpr const char* kFileUrlsSignal = "FileUrls";

inline constexpr const char* kBridgeIntrospection =
    "<node><interface name='org.quillet.PageBridge'>"
    "<method name='Hello'><arg type='s' direction='in'/><arg type='at' direction='out'/></method>"
    "<method name='RunHandler'><arg type='t' direction='in'/><arg type='b' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='b' direction='in'/><arg type='v' direction='in'/>"
    "<arg type='v' direction='out'/></method>"
    "<method name='Navigate'><arg type='t' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='b' direction='out'/></method>"
    "<method name='UrlRequested'><arg type='t' direction='in'/><arg type='s' direction='in'/></method>"
    "<method name='PageCreated'><arg type='t' direction='in'/></method>"
    "<signal name='FileUrls'><arg type='t'/><arg type='b'/></signal>"
    "</interface></node>";

/// The type of the extension's initialization data: the bridge's address,
/// the token, the time-out of one call in milliseconds.
inline constexpr const char* kInitializationDataType = "(ssi)";

/// Arrays and objects nest at most this deep; deeper values are refused.
inline constexpr int kMaxPageValueDepth = 64;

/// The schemes whose requests go to the host instead of the network.
inline constexpr const char* kHostSchemes[] = {"quillet", "vrax", "rawvrax", "findtext"};

/// A scheme whose loads fail at once, as cancelled: a refused main-frame
/// navigation is sent there, so that it fails without leaving its page
/// (a request merely dropped would load an empty document instead).
inline constexpr const char* kRefusedScheme = "quillet-refused";

/// The folder, among the module folders, that holds the extension, and the
/// extension's file.
inline constexpr const char* kExtensionFolder = "webkit-extension";
inline constexpr const char* kExtensionFile = "quillet_page_extension.so";

}  // namespace quillet::webkit
