"""Drives an OAuth API of a gateway node with a real OAuth 2.0 client library.

oauth_flows.py BASE SECRET: BASE is the API's listen path URL ending in "/" (client "c1" with
secret "s1" and redirect URI http://client.example/cb, basic-auth user "alice" with password
"pw"), SECRET the node's administrative secret, for the owner's backend. Each flow asserts
what it sees and prints "<flow> <access token>"; any failure ends the run with a traceback.
"""
import json
import os
import sys
import urllib.parse

import requests
from oauthlib.oauth2 import (BackendApplicationClient, InvalidGrantError,
                             LegacyApplicationClient, MobileApplicationClient)
from requests.auth import HTTPBasicAuth
from requests_oauthlib import OAuth2Session

os.environ["OAUTHLIB_INSECURE_TRANSPORT"] = "1"  # the node listens on plain HTTP

BASE, SECRET = sys.argv[1], sys.argv[2]
CLIENT, CLIENT_SECRET = "c1", "s1"
REDIRECT = "http://client.example/cb"
TOKEN_URL = BASE + "oauth/token"
KEY_RULES = json.dumps({"org_id": "org1", "rate": 1000, "per": 1, "quota_max": -1,
                        "access_rights": {"oa": {"api_id": "oa", "versions": ["Default"]}}})


def login_backend(login_location):
    """What the API's login page does once the user signed in: asks the gateway for the
    answer to the authorise request it was handed."""
    query = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(login_location).query))
    query["key_rules"] = KEY_RULES
    answer = requests.post(BASE + "orv/oauth/authorize-client", data=query,
                           headers={"X-Orv-Authorization": SECRET})
    assert answer.status_code == 200, answer.text
    return answer.json()["redirect_to"]


def check_bearer(token, expected=200):
    answer = requests.get(BASE + "resource", headers={"Authorization": "Bearer " + token})
    assert answer.status_code == expected, (expected, answer.status_code, answer.text)


def authorise_in_browser(session):
    url, state = session.authorization_url(BASE + "oauth/authorize")
    to_login = requests.get(url, allow_redirects=False)
    assert to_login.status_code == 307, to_login.text
    location = to_login.headers["Location"]
    assert location.startswith("http://login.example/page?"), location
    return login_backend(location), state


def code_and_refresh():
    session = OAuth2Session(CLIENT, redirect_uri=REDIRECT, scope=["read", "write"])
    redirect_to, _ = authorise_in_browser(session)
    token = session.fetch_token(TOKEN_URL, authorization_response=redirect_to,
                                auth=HTTPBasicAuth(CLIENT, CLIENT_SECRET))
    assert token["token_type"] == "bearer" and token["expires_in"] == 3600, token
    assert len(token["refresh_token"]) == 48, token
    assert session.get(BASE + "resource").status_code == 200
    print("code", token["access_token"])

    old = dict(token)
    refreshed = session.refresh_token(TOKEN_URL, auth=HTTPBasicAuth(CLIENT, CLIENT_SECRET))
    assert refreshed["access_token"] != old["access_token"]
    check_bearer(refreshed["access_token"])
    check_bearer(old["access_token"], expected=403)
    try:  # a refresh token is spent once
        session.refresh_token(TOKEN_URL, refresh_token=old["refresh_token"],
                              auth=HTTPBasicAuth(CLIENT, CLIENT_SECRET))
        raise AssertionError("a spent refresh token was taken")
    except InvalidGrantError:
        pass
    print("refresh", refreshed["access_token"])


def implicit():
    client = MobileApplicationClient(CLIENT)
    session = OAuth2Session(client=client, redirect_uri=REDIRECT, scope=["read"])
    redirect_to, state = authorise_in_browser(session)
    assert "#" in redirect_to, redirect_to
    token = client.parse_request_uri_response(redirect_to, state=state)
    assert "refresh_token" not in token, token
    check_bearer(token["access_token"])
    print("implicit", token["access_token"])


def password():
    session = OAuth2Session(client=LegacyApplicationClient(client_id=CLIENT))
    token = session.fetch_token(TOKEN_URL, username="alice", password="pw",
                                auth=HTTPBasicAuth(CLIENT, CLIENT_SECRET))
    assert session.get(BASE + "resource").status_code == 200
    refused = requests.post(TOKEN_URL, auth=(CLIENT, CLIENT_SECRET),
                            data={"grant_type": "password", "username": "alice",
                                  "password": "wrong"})
    assert refused.status_code == 403 and refused.json()["error"] == "access_denied", refused.text
    print("password", token["access_token"])


def client_credentials():
    session = OAuth2Session(client=BackendApplicationClient(client_id=CLIENT))
    token = session.fetch_token(TOKEN_URL, auth=HTTPBasicAuth(CLIENT, CLIENT_SECRET))
    assert "refresh_token" not in token, token
    assert session.get(BASE + "resource").status_code == 200
    print("client_credentials", token["access_token"])


code_and_refresh()
implicit()
password()
client_credentials()
