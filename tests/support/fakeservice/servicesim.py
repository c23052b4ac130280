"""The endpoints of the fake signing service that behave as a real one would.

A request that no scripted rule answers is served here. Each handler checks
what the real service and the providers behind it check (PKCE S256 against
the stored challenge, codes used once, the tokens each endpoint takes, the
decoded phase-1 certificate, the phase-2 body's shape and every raw
signature in it against the phase-1 certificate's key and the digest handed
out for its transaction, the uploaded bytes' SHA-256) and answers as they do. Problems found are written to the request's
record as "verdict" (an empty list: nothing wrong) and make the answer fail.

The test shapes the behaviour through POST /sim on the control listener
(keys of Sim.DEFAULTS, merged one level deep):
  provider:     {"decision": "allow" | "user_denied" | "no_code", "state": "..."}
                                             the providers' authorisation pages; a state
                                             comes first in the redirect's query
  certificates: [...]                        certificate discovery's list
  hashes:       ["text", ...]                the texts whose SHA-256 phase 1 hands out
  certificate:  "PEM"                        the certificate phase 1 must name ("" any)
  document:     base64 bytes                 the signed PDF the download returns
  signature:    {"name": "SIGNED" | "SIGNATURE_INVALID", "policy": bool, "detail": "..."}
  otp:          {"mode": "seed" | "page", "seed": "...", "expires_in": 1800,
                 "decision": "allow" | "user_denied" | "gateway", "done_uri": "..."}
  credits:      {"identifier": {"usage": 0, "limit": 0}}
                                             a signer named here is refused with the
                                             status 217 while usage >= limit; each
                                             completed signature uses one credit
  cloud_key:    "PEM private key"            the provider's key: a one-call signature of
                                             a RAW preparation is its PKCS#1 v1.5
                                             signature of the registered digest
  link_host:    the application's link host (redirect_uri checks)
  delays:       {"path": milliseconds}      how long an endpoint takes to answer
"""

import base64
import copy
import hashlib
import json
import secrets
import urllib.parse

POLICY = b"politicas.icpbrasil.gov.br/PA_AD_RB_v2_2.der"
STANDARDS = ("RAW", "CADES", "PADES")


def b64url_nopad(data):
    return base64.urlsafe_b64encode(data).decode("ascii").rstrip("=")


def s256(verifier):
    return b64url_nopad(hashlib.sha256(verifier.encode("ascii")).digest())


def sha256_b64(data):
    return base64.b64encode(hashlib.sha256(data).digest()).decode("ascii")


def decode_padded_b64url(text, problems, what):
    if len(text) % 4:
        problems.append(f"{what}: Base64url without its padding")
    try:
        return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4)).decode("utf-8")
    except (ValueError, UnicodeDecodeError):
        problems.append(f"{what}: not Base64url of UTF-8 text")
        return ""


def verify_raw_signature(pem_certificate, digest_b64, raw_b64):
    """Whether raw_b64 is the PKCS#1 v1.5 signature (SHA-256) of the digest by the certificate's key."""
    from cryptography import x509
    from cryptography.exceptions import InvalidSignature
    from cryptography.hazmat.primitives import hashes
    from cryptography.hazmat.primitives.asymmetric import padding, utils
    try:
        key = x509.load_pem_x509_certificate(pem_certificate.encode()).public_key()
        key.verify(base64.b64decode(raw_b64, validate=True), base64.b64decode(digest_b64), padding.PKCS1v15(),
                   utils.Prehashed(hashes.SHA256()))
        return True
    except (InvalidSignature, ValueError, TypeError):
        return False


def sign_digest(pem_key, digest_b64):
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import padding, utils
    key = serialization.load_pem_private_key(pem_key.encode(), password=None)
    return base64.b64encode(key.sign(base64.b64decode(digest_b64), padding.PKCS1v15(),
                                     utils.Prehashed(hashes.SHA256()))).decode("ascii")


class Answer:
    def __init__(self, status, body=None, headers=None, raw=None, content_type=None):
        self.status = status
        self.body = body
        self.headers = headers or {}
        self.raw = raw
        self.content_type = content_type


def fail(status, code, name, detail):
    return Answer(status, {"code": code, "name": name, "detail": detail})


class Sim:
    DEFAULTS = {
        "provider": {"decision": "allow", "state": ""},
        "certificates": [],
        "hashes": ["primeiro documento", "segundo documento"],
        "certificate": "",
        "document": base64.b64encode(b"%PDF-1.7 signed document\n%%EOF\n").decode("ascii"),
        "signature": {"name": "SIGNED", "policy": False, "detail": ""},
        "otp": {"mode": "seed", "seed": "JBSWY3DPEHPK3PXP", "expires_in": 1800, "decision": "allow",
                "done_uri": ""},
        "credits": {},
        "link_host": "",
        "delays": {},
        "cloud_key": "",
    }

    def __init__(self):
        self.reset()

    def reset(self):
        self.config = copy.deepcopy(self.DEFAULTS)
        self.codes = {}            # authorisation code -> what its page was given
        self.provider_tokens = {}  # access token -> kind ("import" | "signer")
        self.client_tokens = set()
        self.uploads = {}          # client token -> SHA-256 (base64) of the last upload
        self.prepared = {}         # signature code -> preparation
        self.otp_sessions = {}     # page session -> pending one-time-password authorisation
        self.seeds = {}            # seed -> certificate

    def configure(self, data):
        for key, value in data.items():
            if isinstance(value, dict) and isinstance(self.config.get(key), dict):
                self.config[key].update(value)
            else:
                self.config[key] = value

    def route(self, method, path):
        return {
            ("GET", "/zep/signer/authorize_app"): self.authorize_page,
            ("GET", "/zep/signer/authorize"): self.authorize_page,
            ("POST", "/zep/signer/token_app"): self.token,
            ("POST", "/zep/signer/token"): self.token,
            ("POST", "/zep/signer/client_token_app"): self.client_token,
            ("GET", "/zep/restful/application/certificate-discovery"): self.discovery,
            ("POST", "/zep/restful/application/oauth/prepare_signer"): self.prepare_signer,
            ("POST", "/zep/signer/document/upload"): self.upload,
            ("GET", "/zep/signer/phase1"): self.phase1,
            ("POST", "/zep/signer/phase2"): self.phase2,
            ("POST", "/zep/signer/syncphase2"): self.phase2,
            ("POST", "/zep/signer/sign"): self.sign,
            ("POST", "/zep/signer/syncSign"): self.sign,
            ("GET", "/zep/signer/document"): self.document,
            ("POST", "/zep/signer/amount_credit"): self.amount_credit,
            ("POST", "/zep/signer/request_credit"): self.request_credit,
            ("GET", "/zep/signer/authorize_otp_app"): self.authorize_otp,
            ("GET", "/provider/otp"): self.otp_page,
            ("POST", "/zep/signer/token_otp_app"): self.token_otp,
            ("POST", "/zep/signer/invalidate_otp_app"): self.invalidate_otp,
        }.get((method, path))

    # ---- helpers ------------------------------------------------------------

    @staticmethod
    def items(entry, key):
        return [tuple(p) for p in (entry.get(key) or [])]

    @staticmethod
    def header(entry, name):
        for key, value in entry["headers"]:
            if key.lower() == name.lower():
                return value
        return None

    def bearer(self, entry, name, problems):
        value = self.header(entry, name) or ""
        if not value.startswith("Bearer "):
            problems.append(f"header {name} is not a bearer token")
            return ""
        return value[len("Bearer "):]

    @staticmethod
    def expect_items(actual, names, problems, what):
        got = [name for name, _ in actual]
        if got != names:
            problems.append(f"{what}: items {got}, expected {names}")
        return dict(actual)

    def check_pkce_request(self, query, problems):
        if query.get("response_type") != "code":
            problems.append("response_type is not code")
        if query.get("code_challenge_method") != "S256":
            problems.append("code_challenge_method is not S256")
        challenge = query.get("code_challenge", "")
        if len(challenge) != 43 or set(challenge) - set(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"):
            problems.append("code_challenge is not an unpadded Base64url SHA-256")
        if query.get("client_id") != "":
            problems.append("client_id is not empty")

    def exchange(self, form, kind, problems):
        """Checks one authorisation code and its verifier; the code is used up."""
        code = form.get("code", "")
        grant = self.codes.pop(code, None)
        if grant is None:
            problems.append("unknown or used authorisation code")
            return None
        if grant["kind"] != kind:
            problems.append(f"code of a {grant['kind']} authorisation exchanged as {kind}")
        if s256(form.get("code_verifier", "")) != grant["challenge"]:
            problems.append("code_verifier does not match the code_challenge (S256)")
        return grant

    # ---- providers' authorisation pages --------------------------------------

    def authorize_page(self, entry, base):
        problems = []
        signer = entry["path"].endswith("/authorize")
        names = (["response_type", "prepare_code", "code_challenge", "code_challenge_method", "scope", "lifetime",
                  "psc", "login_hint", "client_id", "redirect_uri"] if signer else
                 ["response_type", "code_challenge", "code_challenge_method", "scope", "lifetime", "psc",
                  "login_hint", "signerVersion", "client_id", "redirect_uri"])
        query = self.expect_items(self.items(entry, "query"), names, problems, "authorisation page")
        self.check_pkce_request(query, problems)
        suffix = "/psc_cloud_signer" if signer else "/psc_cloud_import"
        redirect = query.get("redirect_uri", "")
        expected = "zep://" + self.config["link_host"] + suffix if self.config["link_host"] else None
        if not redirect.startswith("zep://") or not redirect.endswith(suffix) or (expected and redirect != expected):
            problems.append(f"redirect_uri {redirect!r} is not the application's {suffix} link")
        if problems:
            return Answer(400, {"code": 400, "name": "INVALID_REQUEST", "detail": "; ".join(problems)}), problems
        provider = self.config["provider"]
        decision = provider.get("decision", "allow")
        pairs = []
        if provider.get("state"):
            pairs.append(("state", provider["state"]))
        if decision == "allow":
            code = "code-" + secrets.token_urlsafe(12)
            self.codes[code] = {"kind": "signer" if signer else "import", "challenge": query["code_challenge"],
                                "psc": query["psc"], "scope": query["scope"], "login_hint": query["login_hint"]}
            pairs.insert(0, ("code", code))
        elif decision != "no_code":
            pairs.append(("error", "user_denied"))
        separator = "&" if "?" in redirect else "?"
        location = redirect + (separator + urllib.parse.urlencode(pairs) if pairs else "")
        return Answer(302, "", headers={"Location": location}), problems

    def token(self, entry, base):
        problems = []
        kind = "signer" if entry["path"].endswith("/token") else "import"
        form = self.expect_items(self.items(entry, "form"),
                                 ["grant_type", "code", "code_verifier", "psc", "client_id", "client_secret"],
                                 problems, "token request")
        if form.get("grant_type") != "client_credentials":
            problems.append("grant_type is not client_credentials")
        if form.get("client_id") != "" or form.get("client_secret") != "":
            problems.append("client_id or client_secret is not empty")
        grant = self.exchange(form, kind, problems)
        if grant is not None and grant["psc"] != form.get("psc"):
            problems.append("psc differs from the authorisation's")
        if problems:
            return Answer(400, {"error": "invalid_grant", "error_description": "; ".join(problems)}), problems
        token = "pat-" + secrets.token_urlsafe(16)
        self.provider_tokens[token] = kind
        return Answer(200, {"access_token": token, "expires_in": 3600, "token_type": "Bearer",
                            "scope": grant["scope"], "authorized_identification_type": "CPF",
                            "authorized_identification": grant["login_hint"]}), problems

    # ---- service tokens and discovery ----------------------------------------

    def client_token(self, entry, base):
        problems = []
        form = self.expect_items(self.items(entry, "form"),
                                 ["grant_type", "signerVersion", "client_id", "client_secret", "psc"],
                                 problems, "client token request")
        if form.get("grant_type") != "client_credentials":
            problems.append("grant_type is not client_credentials")
        if problems:
            return fail(400, 400, "INVALID_REQUEST", "; ".join(problems)), problems
        token = "ct-" + secrets.token_urlsafe(16)
        self.client_tokens.add(token)
        return Answer(200, {"access_token": token, "expires_in": 600, "token_type": "Bearer"}), problems

    def discovery(self, entry, base):
        problems = []
        token = self.bearer(entry, "authorization", problems)
        if self.provider_tokens.get(token) != "import":
            problems.append("not an access token of an import authorisation")
            return fail(401, 401, "UNAUTHORIZED", "invalid access token"), problems
        return Answer(200, {"certificates": self.config["certificates"]}), problems

    # ---- preparation and upload ------------------------------------------------

    def client_call(self, entry, problems):
        """A call made with the client token, asking for JSON: the token."""
        token = self.bearer(entry, "Authorization", problems)
        if token not in self.client_tokens:
            problems.append("not a client token")
        if self.header(entry, "Accept") != "application/json":
            problems.append("Accept is not application/json")
        return token

    def upload(self, entry, base):
        problems = []
        token = self.client_call(entry, problems)
        parts = entry.get("parts") or []
        if len(parts) != 1 or parts[0]["name"] != "file" or not parts[0]["filename"]:
            problems.append("the body is not one part named file with a file name")
        if problems:
            return fail(400, 400, "INVALID_REQUEST", "; ".join(problems)), problems
        content = base64.b64decode(parts[0]["content_base64"])
        self.uploads[token] = sha256_b64(content)
        entry["uploaded_sha256"] = self.uploads[token]
        return Answer(200, {"document_hash": hashlib.sha256(content).hexdigest()}), problems

    def prepare_signer(self, entry, base):
        problems = []
        token = self.client_call(entry, problems)
        body = entry.get("json")
        members = ["callback_uri", "detached", "hashes", "signature_standard", "signer"]
        if not isinstance(body, dict) or sorted(body) != members:
            problems.append(f"body members are not {members}")
            body = body if isinstance(body, dict) else {}
        standard = body.get("signature_standard")
        if standard not in STANDARDS:
            problems.append(f"unknown signature_standard {standard!r}")
        if body.get("callback_uri") != "." or body.get("detached") != "true":
            problems.append("callback_uri or detached is not as the service takes them")
        hashes = body.get("hashes")
        if not isinstance(hashes, list) or len(hashes) != 1 or not isinstance(hashes[0], dict) \
                or list(hashes[0]) != ["hash"]:
            problems.append("hashes is not one object with a hash")
            hashes = [{}]
        if standard == "PADES" and hashes[0].get("hash") != self.uploads.get(token):
            problems.append("the hash is not the SHA-256 of the document uploaded with this token")
        if problems:
            return fail(400, 400, "INVALID_REQUEST", "; ".join(problems)), problems
        code = "sig-" + secrets.token_urlsafe(8)
        self.prepared[code] = {"standard": standard, "signer": body["signer"], "hash": hashes[0]["hash"],
                               "hashes": None}
        return Answer(200, {"registered_link": "zep://sign?code=" + code}), problems

    # ---- signatures ---------------------------------------------------------------

    def out_of_credits(self, prepared):
        """The service's refusal of a signer whose credits are used up, or None."""
        balance = self.config["credits"].get(prepared["signer"]) if prepared else None
        if balance is None or balance["usage"] < balance["limit"]:
            return None
        status = {"code": 217, "name": "NO_CREDITS", "detail": "sem créditos"}
        return Answer(403, dict(status, status=status))

    def use_credit(self, prepared):
        balance = self.config["credits"].get(prepared["signer"]) if prepared else None
        if balance is not None:
            balance["usage"] += 1

    def prepared_code(self, entry, problems):
        code = self.header(entry, "code") or ""
        if code not in self.prepared:
            problems.append("unknown signature code")
            return None
        return self.prepared[code]

    def phase1(self, entry, base):
        problems = []
        prepared = self.prepared_code(entry, problems)
        query = self.expect_items(self.items(entry, "query"), ["certificate"], problems, "phase 1")
        certificate = decode_padded_b64url(query.get("certificate", ""), problems, "certificate")
        entry["decoded_certificate"] = certificate
        wanted = self.config["certificate"]
        if wanted and certificate != wanted:
            problems.append("the certificate is not the signer's")
        elif not wanted and "BEGIN CERTIFICATE" not in certificate:
            problems.append("the certificate is not a PEM certificate")
        if problems or prepared is None:
            return Answer(400, {"status": {"code": 400, "name": "INVALID_REQUEST", "detail": "; ".join(problems)}}), \
                problems
        refusal = self.out_of_credits(prepared)
        if refusal:
            return refusal, problems
        prepared["certificate"] = certificate
        prepared["hashes"] = [{"id": str(i), "alias": "signer", "hash": sha256_b64(text.encode()),
                               "transaction_id": f"tx-{i + 1}", "document_hash": prepared["hash"]}
                              for i, text in enumerate(self.config["hashes"])]
        return Answer(200, {"hashes": prepared["hashes"], "status": {"code": 200, "name": "OK", "detail": ""}}), \
            problems

    def sync_answer(self, prepared=None):
        wanted = self.config["signature"]
        raw = b"\x30\x82signed-attributes "
        if wanted.get("policy"):
            raw += POLICY
        raw_text = base64.b64encode(raw).decode("ascii")
        if prepared and prepared["standard"] == "RAW" and self.config["cloud_key"]:
            raw_text = sign_digest(self.config["cloud_key"], prepared["hash"])
        digest = hashlib.sha256(base64.b64decode(self.config["document"])).hexdigest()
        detail = wanted.get("detail") or digest
        return {"status": {"code": 200, "name": "OK", "detail": ""},
                "signatures": [{"raw_signature": raw_text, "transaction": 7,
                                "status": {"code": 200, "name": wanted.get("name", "SIGNED"), "detail": detail}}],
                "signer_certificate": {"subject_dn": "C=BR, CN=JOAO DA SILVA:12345678901"}}

    def phase2(self, entry, base):
        problems = []
        prepared = self.prepared_code(entry, problems)
        body = entry.get("json")
        if not isinstance(body, dict) or list(body) != ["signatures"] or not isinstance(body["signatures"], list):
            problems.append("the body is not an object holding only a signatures array")
            body = {"signatures": []}
        for one in body["signatures"]:
            if not isinstance(one, dict) or sorted(one) != ["raw_signature", "transaction_id"] \
                    or not all(isinstance(v, str) for v in one.values()):
                problems.append("a signature is not {transaction_id, raw_signature} texts")
        if prepared is not None:
            expected = [h["transaction_id"] for h in prepared["hashes"] or []]
            got = [one.get("transaction_id") for one in body["signatures"] if isinstance(one, dict)]
            if got != expected:
                problems.append(f"transaction ids {got}, expected {expected} in order")
            # Every raw signature against the certificate and the digest of its transaction.
            digests = {h["transaction_id"]: h["hash"] for h in prepared["hashes"] or []}
            verified = []
            for one in body["signatures"]:
                if not isinstance(one, dict) or one.get("transaction_id") not in digests:
                    continue
                ok = verify_raw_signature(prepared.get("certificate", ""), digests[one["transaction_id"]],
                                          one.get("raw_signature", ""))
                verified.append(ok)
                if not ok:
                    problems.append(f"the raw signature of {one['transaction_id']} does not verify with the "
                                    "phase-1 certificate")
            entry["verified"] = verified
        if problems:
            return fail(400, 400, "INVALID_REQUEST", "; ".join(problems)), problems
        self.use_credit(prepared)
        if entry["path"].endswith("/syncphase2"):
            return Answer(200, self.sync_answer(prepared)), problems
        return Answer(200, {}), problems

    def sign(self, entry, base):
        problems = []
        prepared = self.prepared_code(entry, problems)
        token = self.bearer(entry, "authorization", problems)
        if self.provider_tokens.get(token) != "signer":
            problems.append("not an access token of a signing authorisation")
        if entry["body"]:
            problems.append("the body is not empty")
        if problems:
            return fail(401 if "access token" in problems[-1] else 400, 400, "INVALID_REQUEST",
                        "; ".join(problems)), problems
        refusal = self.out_of_credits(prepared)
        if refusal:
            return refusal, problems
        self.use_credit(prepared)
        if entry["path"].endswith("/syncSign"):
            return Answer(200, self.sync_answer(prepared)), problems
        return Answer(200, {}), problems

    def document(self, entry, base):
        problems = []
        self.prepared_code(entry, problems)
        data = base64.b64decode(self.config["document"])
        if self.header(entry, "hash") != hashlib.sha256(data).hexdigest():
            problems.append("the hash is not the signed document's")
        if problems:
            return fail(404, 404, "NOT_FOUND", "; ".join(problems)), problems
        return Answer(200, raw=data, content_type="application/pdf"), problems

    # ---- credits ------------------------------------------------------------------

    def amount_credit(self, entry, base):
        problems = []
        body = entry.get("json")
        if not isinstance(body, dict) or list(body) != ["identifiers"] or not isinstance(body["identifiers"], list) \
                or len(body["identifiers"]) != 1:
            problems.append("the body is not one identifier")
            return fail(400, 400, "INVALID_REQUEST", problems[0]), problems
        identifier = body["identifiers"][0]
        balance = self.config["credits"].get(identifier, {"usage": 0, "limit": 0})
        return Answer(200, {"credits": [dict(balance, identifier=identifier)]}), problems

    def request_credit(self, entry, base):
        problems = []
        form = self.expect_items(self.items(entry, "form"), ["identifier"], problems, "credit request")
        identifier = form.get("identifier", "")
        if identifier not in self.config["credits"]:
            problems.append("unknown identifier")
        if problems:
            return fail(404, 404, "NOT_FOUND", "; ".join(problems)), problems
        self.config["credits"][identifier]["limit"] += 10
        return Answer(200, {"status": {"code": 200, "name": "OK", "detail": ""}}), problems

    # ---- one-time passwords ----------------------------------------------------------

    def authorize_otp(self, entry, base):
        problems = []
        query = self.expect_items(self.items(entry, "query"),
                                  ["response_type", "code_challenge", "code_challenge_method", "scope", "lifetime",
                                   "psc", "login_hint", "certificate", "signerVersion", "client_id"],
                                  problems, "one-time-password authorisation")
        self.check_pkce_request(query, problems)
        certificate_item = query.get("certificate", "")
        entry["decoded_certificate"] = decode_padded_b64url(certificate_item, problems, "certificate")
        if problems:
            return fail(400, 400, "INVALID_REQUEST", "; ".join(problems)), problems
        otp = self.config["otp"]
        if otp["mode"] == "seed":
            self.seeds[otp["seed"]] = certificate_item
            return Answer(200, {"otp_seed": otp["seed"], "expires_in": otp["expires_in"]}), problems
        session = secrets.token_urlsafe(8)
        self.otp_sessions[session] = {"challenge": query["code_challenge"], "certificate": certificate_item,
                                      "psc": query["psc"]}
        return Answer(200, {"oauth_url": base + "/provider/otp?session=" + session}), problems

    def otp_page(self, entry, base):
        problems = []
        query = dict(self.items(entry, "query"))
        pending = self.otp_sessions.get(query.get("session", ""))
        if pending is None:
            problems.append("unknown page session")
            return fail(404, 404, "NOT_FOUND", problems[0]), problems
        otp = self.config["otp"]
        done = otp.get("done_uri") or base + "/provider/otp/done"
        if otp["decision"] == "gateway":
            location = "zep://" + self.config["link_host"] + "/oauth/authorize?client_id=otp&code_challenge=x"
        elif otp["decision"] == "user_denied":
            location = done + "?error=user_denied"
        else:
            code = "otp-" + secrets.token_urlsafe(12)
            self.codes[code] = dict(pending, kind="otp")
            location = done + "?" + urllib.parse.urlencode([("code", code)])
        return Answer(302, "", headers={"Location": location}), problems

    def token_otp(self, entry, base):
        problems = []
        form = self.expect_items(self.items(entry, "form"),
                                 ["grant_type", "code", "code_verifier", "client_id", "psc", "lifetime",
                                  "certificate"], problems, "seed exchange")
        if form.get("grant_type") != "client_credentials" or form.get("lifetime") != "30":
            problems.append("grant_type or lifetime is not as the service takes them")
        grant = self.exchange(form, "otp", problems)
        if grant is not None and grant["certificate"] != form.get("certificate"):
            problems.append("the certificate differs from the authorisation's")
        if problems:
            return Answer(400, {"status": {"code": 400, "name": "INVALID_GRANT", "detail": "; ".join(problems)}}), \
                problems
        otp = self.config["otp"]
        self.seeds[otp["seed"]] = form["certificate"]
        return Answer(200, {"otp_seed": otp["seed"], "expires_in": otp["expires_in"]}), problems

    def invalidate_otp(self, entry, base):
        problems = []
        form = self.expect_items(self.items(entry, "form"), ["certificate", "seed"], problems, "revocation")
        if self.seeds.get(form.get("seed")) != form.get("certificate"):
            problems.append("no such seed for that certificate")
        if problems:
            return fail(404, 404, "NOT_FOUND", "; ".join(problems)), problems
        del self.seeds[form["seed"]]
        return Answer(200, {"status": {"code": 200, "name": "OK", "detail": "revoked"}}), problems


def encode(answer):
    """The answer as (status, bytes, headers)."""
    headers = dict(answer.headers)
    if answer.raw is not None:
        headers["Content-Type"] = answer.content_type or "application/octet-stream"
        return answer.status, answer.raw, headers
    if isinstance(answer.body, str):
        headers["Content-Type"] = "text/plain"
        return answer.status, answer.body.encode("utf-8"), headers
    headers["Content-Type"] = "application/json"
    return answer.status, json.dumps(answer.body).encode("utf-8"), headers
