// The directory's side of the sync: libldap, in this file alone.
#include "users/DirectorySync.h"

#ifdef KELVORA_HAVE_LDAP

#include <QUrl>

#include <ldap.h>

#include <memory>

namespace DirectorySync {

namespace {

// Below the 500 that OpenLDAP and the 1,000 that Active Directory return to one search.
constexpr int kPageSize = 250;
constexpr int kNetworkTimeoutSeconds = 15;
// Given to each search call, so it limits one page and not the whole read: 1,000 entries in pages
// of 250 make four searches, each with its own 120 seconds.
constexpr int kSearchTimeoutSeconds = 120;

// Owns one LDAP session. Because the destructor closes it, fail() and the other throwing paths
// need no cleanup of their own. Keep it a plain local: a copy would unbind the same session twice.
struct Handle
{
    LDAP* ld = nullptr;
    ~Handle()
    {
        // ld is still null when ldap_initialize failed; then there is no session to close.
        if (ld)
            ldap_unbind_ext_s(ld, nullptr, nullptr);
    }
};

QString diagnostic(LDAP* ld)
{
    char* text = nullptr;
    // The option can be read successfully and still give no text, so both are tested. The library
    // allocates the text, and ldap_memfree has to release it once it is copied.
    if (ldap_get_option(ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, &text) != LDAP_OPT_SUCCESS || !text)
        return {};
    QString out = QString::fromUtf8(text);
    ldap_memfree(text);
    return out;
}

// The codes an administrator meets, in Russian; any other keeps the library's words, quoted.
QString codeText(int rc)
{
    switch (rc) {
    case LDAP_SERVER_DOWN:
        return QStringLiteral("сервер каталога недоступен");
    case LDAP_CONNECT_ERROR:
        return QStringLiteral("не удалось установить соединение с сервером каталога");
    // The first is the client's own wait running out, the second the server reporting its limit;
    // the administrator needs the same words for both.
    case LDAP_TIMEOUT:
    case LDAP_TIMELIMIT_EXCEEDED:
        return QStringLiteral("истекло время ожидания ответа сервера каталога");
    case LDAP_INVALID_CREDENTIALS:
        return QStringLiteral("неверное имя или пароль");
    case LDAP_INSUFFICIENT_ACCESS:
        return QStringLiteral("недостаточно прав");
    case LDAP_NO_SUCH_OBJECT:
        return QStringLiteral("такой записи в каталоге нет");
    case LDAP_CONFIDENTIALITY_REQUIRED:
    case LDAP_STRONG_AUTH_REQUIRED:
        return QStringLiteral("сервер каталога требует защищенного соединения");
    case LDAP_UNWILLING_TO_PERFORM:
        return QStringLiteral("сервер каталога отказался выполнить запрос");
    case LDAP_BUSY:
    case LDAP_UNAVAILABLE:
        return QStringLiteral("сервер каталога занят или временно недоступен");
    case LDAP_INVALID_DN_SYNTAX:
        return QStringLiteral("неверное имя записи (DN)");
    case LDAP_FILTER_ERROR:
        return QStringLiteral("неверный фильтр поиска");
    case LDAP_NO_MEMORY:
        return QStringLiteral("недостаточно памяти");
    case LDAP_PARAM_ERROR:
        return QStringLiteral("неверный параметр");
    default:
        // The library's text goes in last, so a percent sign in it cannot be taken for a
        // placeholder.
        return QStringLiteral("ошибка каталога %1 «%2»").arg(rc).arg(QString::fromUtf8(ldap_err2string(rc)));
    }
}

// The code's words, and the server's or the TLS layer's own where they add something.
QString reason(LDAP* ld, int rc)
{
    QString text = codeText(rc);
    const QString more = diagnostic(ld);
    // The detail is left out when it is empty, when it is just the library's English name of the
    // code already told in Russian, or when it is libldap's filler for a code it does not know.
    if (!more.isEmpty() && more != QString::fromUtf8(ldap_err2string(rc)) &&
        more != QLatin1String("(unknown error code)"))
        text += QStringLiteral(" (") + more + QLatin1Char(')');
    return text;
}

// Whether an ldaps:// server that could not be talked to answers once its certificate goes unchecked: then
// it was the certificate that failed, not the network. The probe binds anonymously and sends nothing secret.
bool answersWithoutCheck(const QString& uri)
{
    Handle probe;
    if (ldap_initialize(&probe.ld, uri.toUtf8().constData()) != LDAP_SUCCESS || !probe.ld)
        return false;
    const int version = LDAP_VERSION3;
    const int allow = LDAP_OPT_X_TLS_ALLOW;
    const int newContext = 0;
    const timeval network{kNetworkTimeoutSeconds, 0};
    ldap_set_option(probe.ld, LDAP_OPT_PROTOCOL_VERSION, &version);
    ldap_set_option(probe.ld, LDAP_OPT_NETWORK_TIMEOUT, &network);
    ldap_set_option(probe.ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &allow);
    // Builds the TLS context from the options set so far, so it must follow the certificate
    // option; set before it, the context would not carry the relaxed check.
    ldap_set_option(probe.ld, LDAP_OPT_X_TLS_NEWCTX, &newContext);
    // A null DN with a zero-length credential is the anonymous simple bind. It also forces the
    // connection, since ldap_initialize alone does not contact the server.
    berval none{0, nullptr};
    return ldap_sasl_bind_s(probe.ld, nullptr, LDAP_SASL_SIMPLE, &none, nullptr, nullptr, nullptr) == LDAP_SUCCESS;
}

[[noreturn]] void certificateRefused(const QString& uri, const QString& why)
{
    throw DirectoryError(QStringLiteral("Сертификат сервера каталога %1 не принят (%2): он проверяется по "
                                        "системному хранилищу или по файлу, который называет LDAPTLS_CACERT, "
                                        "и должен быть выдан на имя из адреса")
                             .arg(uri, why));
}

[[noreturn]] void fail(LDAP* ld, int rc, const QString& what, const QString& uri)
{
    const QString why = reason(ld, rc);
    if (rc == LDAP_SERVER_DOWN && QUrl(uri).scheme().toLower() == QLatin1String("ldaps") && answersWithoutCheck(uri))
        certificateRefused(uri, why);
    throw DirectoryError(QStringLiteral("%1 (%2): %3").arg(what, uri, why));
}

// Makes a refused option an error, so the session never goes on with a setting missing. What value
// points to depends on the option: an int, a timeval, or the constant LDAP_OPT_OFF itself.
void setOption(LDAP* ld, int option, const void* value, const QString& uri)
{
    const int rc = ldap_set_option(ld, option, value);
    if (rc != LDAP_OPT_SUCCESS)
        fail(ld, rc, QStringLiteral("Не удалось настроить соединение с каталогом"), uri);
}

// Copies the attribute's values out of the message, so they outlive it. An entry without the
// attribute gives an empty list, not an error.
QList<QByteArray> values(LDAP* ld, LDAPMessage* entry, const QString& attr)
{
    QList<QByteArray> out;
    berval** vals = ldap_get_values_len(ld, entry, attr.toUtf8().constData());
    if (!vals)
        return out;
    // The array ends with a null pointer. Lengths come from bv_len because values are counted
    // bytes, not C strings.
    for (berval** v = vals; *v; ++v)
        out << QByteArray((*v)->bv_val, static_cast<qsizetype>((*v)->bv_len));
    ldap_value_free_len(vals);
    return out;
}

// The value of the first RDN of a DN, read as a DN ("CN=Отдел продаж\, главный,OU=Groups,..."); empty
// where it is no DN.
QString firstRdnValue(const QByteArray& dnText)
{
    LDAPDN dn = nullptr;
    // An empty DN can parse successfully into a null result, hence the second test.
    if (ldap_str2dn(dnText.constData(), &dn, LDAP_DN_FORMAT_LDAPV3) != LDAP_SUCCESS || !dn)
        return {};
    QString out;
    // dn[0] is the first RDN and dn[0][0] its first attribute, so "CN=A+OU=B,DC=x" gives "A". The
    // parser has already undone the escapes: the example above gives "Отдел продаж, главный" with
    // a plain comma.
    if (dn[0] && dn[0][0])
        out = QString::fromUtf8(dn[0][0]->la_value.bv_val, static_cast<qsizetype>(dn[0][0]->la_value.bv_len));
    ldap_dnfree(dn);
    return out;
}

// Builds an Entry that holds nothing of the message, which read() frees after each page. A missing
// login stays empty here; plan() skips such entries.
Entry entryOf(LDAP* ld, LDAPMessage* e, const Options& options)
{
    Entry out;
    if (char* dn = ldap_get_dn(ld, e)) {
        out.dn = QString::fromUtf8(dn);
        ldap_memfree(dn);
    }
    const QList<QByteArray> logins = values(ld, e, options.loginAttr);
    // Where the server returns several values, the first one it lists is taken.
    if (!logins.isEmpty())
        out.login = QString::fromUtf8(logins.front());
    const QList<QByteArray> names = values(ld, e, options.nameAttr);
    // The name stays without a value when the attribute is absent or blank, which keeps "the
    // directory has none" apart from a name.
    if (!names.isEmpty() && !names.front().trimmed().isEmpty())
        out.name = QString::fromUtf8(names.front()).trimmed();
    // LDAP attribute names ignore case, so "memberof" is treated as DNs too. Any other attribute
    // gives its trimmed value as the group.
    const bool fromDn = options.groupsAttr.compare(QLatin1String("memberOf"), Qt::CaseInsensitive) == 0;
    for (const QByteArray& v : values(ld, e, options.groupsAttr)) {
        const QString group = fromDn ? firstRdnValue(v) : QString::fromUtf8(v).trimmed();
        // Groups of the same name in different branches become one: "CN=Sales,OU=A" and
        // "CN=Sales,OU=B" give a single "Sales". The comparison is exact, so "sales" would stay
        // beside it.
        if (!group.isEmpty() && !out.groups.contains(group))
            out.groups << group;
    }
    return out;
}

} // namespace

// Checks the arguments, sets up the session, binds if a name was given, then gathers the pages. It
// returns the complete list or throws: plan() reports logins without an entry as missing from the
// directory, so a partial list would mislead it.
QList<Entry> read(const Options& options, const QByteArray& password)
{
    const QString uri = options.uri;
    const QString scheme = QUrl(uri).scheme().toLower();
    if (scheme != QLatin1String("ldap") && scheme != QLatin1String("ldaps") && scheme != QLatin1String("ldapi"))
        throw DirectoryError(
            QStringLiteral("Адрес каталога должен начинаться с ldaps://, ldap:// или ldapi://: %1").arg(uri));
    // searchFilter() puts the login attribute into the filter unescaped, so the names must be
    // proved plain before it is built.
    for (const QString* attr : {&options.loginAttr, &options.nameAttr, &options.groupsAttr})
        checkAttributeName(QStringLiteral("атрибутах"), *attr);
    checkFilter(options);
    // An empty bind name means an anonymous search: the password is ignored and no bind is sent.
    const bool withPassword = !options.bindDn.isEmpty();
    if (withPassword && password.isEmpty())
        throw DirectoryError(QStringLiteral("Пустой пароль не принимается: сервер счел бы такой вход анонимным"));

    // Declared ahead of the results below, so they are freed before the session closes, also when
    // an exception leaves the loop.
    Handle h;
    int rc = ldap_initialize(&h.ld, uri.toUtf8().constData());
    // With no usable handle there is no diagnostic to ask for, so the code's own words are used
    // rather than reason().
    if (rc != LDAP_SUCCESS || !h.ld)
        throw DirectoryError(QStringLiteral("Неверный адрес каталога %1: %2").arg(uri, codeText(rc)));
    const int version = LDAP_VERSION3;
    // StartTLS and the paging control both belong to protocol version 3, so this comes before
    // either.
    setOption(h.ld, LDAP_OPT_PROTOCOL_VERSION, &version, uri);
    // A referral would send the bind, password included, to a server nobody named.
    setOption(h.ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF, uri);
    const timeval network{kNetworkTimeoutSeconds, 0};
    setOption(h.ld, LDAP_OPT_NETWORK_TIMEOUT, &network, uri);
    // The certificate is always checked: against the system's store, or the file LDAPTLS_CACERT names.
    const int demand = LDAP_OPT_X_TLS_DEMAND;
    setOption(h.ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand, uri);
    // The handle's own TLS context starts empty: it takes the trusted certificates the library read
    // (ldap.conf, LDAPTLS_CACERT, LDAPTLS_CACERTDIR).
    for (const int option : {LDAP_OPT_X_TLS_CACERTFILE, LDAP_OPT_X_TLS_CACERTDIR}) {
        char* value = nullptr;
        // A null handle reads the library's global options. A null value means none is configured,
        // and the session's option is left alone.
        if (ldap_get_option(nullptr, option, &value) == LDAP_OPT_SUCCESS && value) {
            const int set = ldap_set_option(h.ld, option, value);
            // The value is a copy made for the caller; it is freed before the result is tested
            // because fail() does not return.
            ldap_memfree(value);
            if (set != LDAP_OPT_SUCCESS)
                fail(h.ld, set, QStringLiteral("Не удалось настроить соединение с каталогом"), uri);
        }
    }
    const int newContext = 0;
    // The context is built from the options as they stand now, so this has to follow the
    // certificate options above and precede StartTLS or the first request.
    setOption(h.ld, LDAP_OPT_X_TLS_NEWCTX, &newContext, uri);

    // A password never travels in clear: ldap:// is raised to TLS first. A local socket needs none.
    if (scheme == QLatin1String("ldap") && withPassword) {
        rc = ldap_start_tls_s(h.ld, nullptr, nullptr);
        // The server took the request and the handshake failed: its certificate was not accepted.
        if (rc == LDAP_CONNECT_ERROR)
            certificateRefused(uri, reason(h.ld, rc));
        if (rc != LDAP_SUCCESS)
            fail(h.ld, rc, QStringLiteral("Сервер каталога не перешел на TLS (StartTLS)"), uri);
    }
    if (withPassword) {
        // berval has no const form, hence the cast. It points into the caller's password, which
        // must stay unchanged during the bind.
        berval cred{static_cast<ber_len_t>(password.size()), const_cast<char*>(password.constData())};
        rc = ldap_sasl_bind_s(h.ld, options.bindDn.toUtf8().constData(), LDAP_SASL_SIMPLE, &cred, nullptr, nullptr,
                              nullptr);
        if (rc == LDAP_INVALID_CREDENTIALS)
            throw DirectoryError(QStringLiteral("Сервер каталога %1 не принял вход %2: неверное имя или пароль")
                                     .arg(uri, options.bindDn));
        if (rc != LDAP_SUCCESS)
            fail(h.ld, rc, QStringLiteral("Не удалось войти в каталог как %1").arg(options.bindDn), uri);
    }

    // Filter and base are kept as named byte arrays because every page's search uses pointers into
    // them.
    const QByteArray filter = searchFilter(options).toUtf8();
    const QByteArray base = options.base.toUtf8();
    QList<QByteArray> attrNames = {options.loginAttr.toUtf8(), options.nameAttr.toUtf8(), options.groupsAttr.toUtf8()};
    // These pointers lead into attrNames, which must not change or go away while the loop runs.
    // The null ends the list for libldap.
    char* attrs[] = {attrNames[0].data(), attrNames[1].data(), attrNames[2].data(), nullptr};
    timeval searchTimeout{kSearchTimeoutSeconds, 0};

    QList<Entry> out;
    // The server's mark of where the next page starts, and null for the first. The loop owns it
    // and must free it before throwing, as no destructor does.
    berval* cookie = nullptr;
    const auto freeCookie = [&cookie] {
        if (cookie)
            ber_bvfree(cookie);
        cookie = nullptr;
    };
    // One round per page. With 600 entries and full pages the rounds bring 250, 250 and 100; the
    // first two leave a cookie, the third an empty one, which ends the loop.
    for (;;) {
        LDAPControl* page = nullptr;
        // The 1 marks the control critical: a server that cannot page must then refuse the search
        // instead of ignoring the control.
        rc = ldap_create_page_control(h.ld, kPageSize, cookie, 1, &page);
        if (rc != LDAP_SUCCESS) {
            freeCookie();
            fail(h.ld, rc, QStringLiteral("Не удалось запросить каталог по страницам"), uri);
        }
        LDAPControl* controls[] = {page, nullptr};
        LDAPMessage* res = nullptr;
        rc = ldap_search_ext_s(h.ld, base.constData(), LDAP_SCOPE_SUBTREE, filter.constData(), attrs, 0, controls,
                               nullptr, &searchTimeout, LDAP_NO_LIMIT, &res);
        // The request has been sent, so the control is released before the result is looked at,
        // whichever way the round ends.
        ldap_control_free(page);
        const std::unique_ptr<LDAPMessage, int (*)(LDAPMessage*)> holder(res, ldap_msgfree);
        if (rc != LDAP_SUCCESS) {
            freeCookie();
            fail(h.ld, rc, QStringLiteral("Поиск в каталоге (%1) не удался").arg(options.base), uri);
        }
        // Search references (referrals inside the results) are passed over.
        for (LDAPMessage* e = ldap_first_entry(h.ld, res); e; e = ldap_next_entry(h.ld, e))
            out << entryOf(h.ld, e, options);
        LDAPControl** returned = nullptr;
        int code = LDAP_SUCCESS;
        // rc tells whether the message could be parsed, code is the server's own verdict, and both
        // must be success. The final 0 leaves res alone, since holder frees it.
        rc = ldap_parse_result(h.ld, res, &code, nullptr, nullptr, nullptr, &returned, 0);
        // This page's cookie has been used; it goes before the next one is stored in the same
        // variable.
        freeCookie();
        if (rc != LDAP_SUCCESS || code != LDAP_SUCCESS) {
            if (returned)
                ldap_controls_free(returned);
            fail(h.ld, rc != LDAP_SUCCESS ? rc : code,
                 QStringLiteral("Поиск в каталоге (%1) не удался").arg(options.base), uri);
        }
        // A reply without this control has no further page, so the loop ends after it.
        LDAPControl* response = returned ? ldap_control_find(LDAP_CONTROL_PAGEDRESULTS, returned, nullptr) : nullptr;
        bool more = false;
        if (response) {
            ber_int_t estimate = 0;
            berval next{0, nullptr};
            // A zero-length cookie is the server's sign that the last page has been sent.
            if (ldap_parse_pageresponse_control(h.ld, response, &estimate, &next) == LDAP_SUCCESS && next.bv_len > 0) {
                // next lives on the stack and its bytes are freed below, while the following round
                // needs a heap berval that ber_bvfree can release.
                cookie = ber_bvdup(&next);
                more = true;
            }
            if (next.bv_val)
                ber_memfree(next.bv_val);
        }
        if (returned)
            ldap_controls_free(returned);
        if (!more)
            break;
    }
    return out;
}

} // namespace DirectorySync

#else

namespace DirectorySync {

// Stands in where the program is built without libldap. sync() calls read() before it touches the
// database, so the command ends with this message and nothing changed.
QList<Entry> read(const Options&, const QByteArray&)
{
    throw DirectoryError(QStringLiteral("Эта сборка программы не поддерживает каталог LDAP"));
}

} // namespace DirectorySync

#endif
