"""Account: device-code sign-in, token refresh with rotating refresh tokens, sign-out, profile, and the signing keys.

Tokens are RS256 JWTs signed by PyJWT with an RSA key made when the server starts (an independent signer for the
app's validator). The API base address of the app is the server's root; the web base address is the root too.

Routes:
  GET  /.well-known/jwks.json   the key set
  POST /auth/device/start       a device code; the user "confirms" after state["pendingPolls"] polls (default 2)
  POST /auth/device/poll        428 while pending, then a token pair
  POST /auth/token/refresh      a new pair for the current refresh token; any older one is refused with 401
  POST /auth/logout             204; state["loggedOut"] counts them, state["loggedOutTokens"] lists their bearer tokens
  GET  /me                      the profile for a valid bearer token, 401 otherwise
  GET  /avatars/{name}          state["avatars"][name]: {"base64": bytes, "contentType": ..., "status": ...}

State (all optional):
  "now":              seconds since 1970 used for "iat" and "exp" (default: the real time), for tests on virtual time
  "accessLifetime":   "expiresIn" and exp - iat of issued access tokens (default 3600)
  "interval", "expiresIn", "verificationUriComplete": the device start reply's fields (defaults 5, 600, https page)
  "pendingPolls":     polls answered 428 before the tokens (default 2)
  "pollAnswer":       [status, body]: every poll is answered so instead
  "refreshAnswer":    [status, body]: every refresh is answered so instead
  "refreshDelay":     seconds a refresh is held after its pair is issued and before it is answered (a renewal the
                      service has done while the client still waits)
  "revoked":          true: refreshes answer 403 {"code": "SESSION_REVOKED"}
  "currentRefresh":   the refresh token the service honours (set by every pair it issues)
  "jwksStatus":       a status for the key set instead of 200
  "profile":          the profile JSON (default a fixed one for the token's subject)
  "subject", "email", "picture": the claims of issued access tokens (defaults "user-0123456789",
                      "user@example.com", none); "email": null leaves the claim out
  "avatars":          the pictures served under /avatars/
"""
import base64
import threading
import time
import uuid

import jwt
from cryptography.hazmat.primitives.asymmetric import rsa

KEY = rsa.generate_private_key(public_exponent=65537, key_size=2048)
KID = "fake-" + uuid.uuid4().hex[:12]
AUDIENCE = "orvex-mac"
_lock = threading.Lock()
_serial = [0]


def _b64url_uint(n):
    return base64.urlsafe_b64encode(n.to_bytes((n.bit_length() + 7) // 8, "big")).rstrip(b"=").decode()


def _jwks(request, state):
    if "jwksStatus" in state:
        return state["jwksStatus"], {"error": "scripted"}
    pub = KEY.public_key().public_numbers()
    return 200, {"keys": [{"kty": "RSA", "alg": "RS256", "use": "sig", "kid": KID,
                           "n": _b64url_uint(pub.n), "e": _b64url_uint(pub.e)}]}


def _pair(state, subject=None):
    subject = subject or state.get("subject", "user-0123456789")
    with _lock:
        _serial[0] += 1
        serial = _serial[0]
    now = state.get("now", time.time())
    lifetime = state.get("accessLifetime", 3600)
    claims = {"iss": "fake-web-service", "sub": subject, "aud": AUDIENCE, "iat": int(now), "exp": int(now + lifetime),
              "jti": uuid.uuid4().hex, "email": state.get("email", "user@example.com"), "email_verified": True}
    if claims["email"] is None:
        del claims["email"]
    if state.get("picture"):
        claims["picture"] = state["picture"]
    access = jwt.encode(claims, KEY, algorithm="RS256", headers={"kid": KID})
    refresh = "refresh-%d-%s" % (serial, uuid.uuid4().hex[:8])
    state["currentRefresh"] = refresh
    state["issued"] = state.get("issued", 0) + 1
    return {"accessToken": access, "refreshToken": refresh, "expiresIn": lifetime, "tokenType": "Bearer"}


def _start(request, state):
    code = "dc-" + uuid.uuid4().hex[:8]
    state["deviceCode"] = code
    state["pollsLeft"] = state.get("pendingPolls", 2)
    return 200, {"deviceCode": code, "userCode": "ABCD-EFGH",
                 "verificationUri": "https://example.com/device",
                 "verificationUriComplete": state.get("verificationUriComplete",
                                                      "https://example.com/device?code=ABCD-EFGH"),
                 "expiresIn": state.get("expiresIn", 600), "interval": state.get("interval", 5)}


def _poll(request, state):
    if "pollAnswer" in state:
        return tuple(state["pollAnswer"])
    body = request.json or {}
    if body.get("deviceCode") != state.get("deviceCode"):
        return 400, {"code": "INVALID_DEVICE_CODE", "detail": "unknown device code"}
    if state.get("pollsLeft", 0) > 0:
        state["pollsLeft"] -= 1
        return 428, {"code": "AUTHORIZATION_PENDING"}
    state["deviceCode"] = None
    return 200, _pair(state)


def _refresh(request, state):
    if "refreshAnswer" in state:
        return tuple(state["refreshAnswer"])
    if state.get("revoked"):
        return 403, {"status": 403, "code": "SESSION_REVOKED", "detail": "signed in elsewhere"}
    presented = (request.json or {}).get("refreshToken")
    if not presented or presented != state.get("currentRefresh"):
        # Rotation: a retired refresh token ends the session.
        return 401, {"status": 401, "code": "INVALID_REFRESH_TOKEN"}
    pair = _pair(state)
    if state.get("refreshDelay"):
        time.sleep(float(state["refreshDelay"]))
    return 200, pair


def _logout(request, state):
    state["loggedOut"] = state.get("loggedOut", 0) + 1
    auth = request.headers.get("authorization", "")
    state.setdefault("loggedOutTokens", []).append(auth[len("Bearer "):] if auth.startswith("Bearer ") else "")
    return 204, b""


def _me(request, state):
    auth = request.headers.get("authorization", "")
    if not auth.startswith("Bearer "):
        return 401, {"code": "UNAUTHORIZED"}
    try:
        claims = jwt.decode(auth[len("Bearer "):], KEY.public_key(), algorithms=["RS256"], audience=AUDIENCE,
                            options={"verify_exp": "now" not in state, "verify_iat": False})
    except jwt.PyJWTError as error:
        return 401, {"code": "UNAUTHORIZED", "detail": type(error).__name__}
    return 200, state.get("profile", {"userId": claims["sub"], "email": "user@example.com", "emailVerified": True,
                                      "displayName": None, "createdAt": "2024-05-01T08:30:00.123Z"})


def _avatar(request, state):
    avatar = state.get("avatars", {}).get(request.params["name"])
    if avatar is None:
        return 404, "<html><body>no such picture</body></html>", {"Content-Type": "text/html"}
    body = base64.b64decode(avatar.get("base64", ""))
    return avatar.get("status", 200), body, {"Content-Type": avatar.get("contentType", "image/png")}


def register(service):
    service.route("GET", "/.well-known/jwks.json", _jwks)
    service.route("POST", "/auth/device/start", _start)
    service.route("POST", "/auth/device/poll", _poll)
    service.route("POST", "/auth/token/refresh", _refresh)
    service.route("POST", "/auth/logout", _logout)
    service.route("GET", "/me", _me)
    service.route("GET", "/avatars/{name}", _avatar)
