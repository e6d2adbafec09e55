#!/usr/bin/python3
"""A stand-in MongoDB server for tests.

The wire protocol comes from mockupdb, the query, update and aggregation language from
mongomock (an implementation independent of ours). Prints the port it listens on, then
serves until its standard input closes.

  --version 3.2.11   the version buildInfo reports
  --restricted       answer the "features" command with code 303
"""
import argparse
import datetime
import sys
import threading

import mockupdb
import mongomock
from bson import SON
from pymongo import ReturnDocument

LOCK = threading.Lock()
CLIENT = mongomock.MongoClient()
ARGS = None


def ok(request, **fields):
    return request.reply(SON([*fields.items(), ('ok', 1)]))


def fail(request, code, message):
    return request.reply(SON([('ok', 0), ('code', code), ('errmsg', message)]))


def error_code(e):
    code = getattr(e, 'code', None)
    return code if isinstance(code, int) else 2


def write_error(index, e):
    if isinstance(e, mongomock.DuplicateKeyError):
        return SON([('index', index), ('code', 11000), ('errmsg', 'E11000 duplicate key error: ' + str(e))])
    return SON([('index', index), ('code', error_code(e)), ('errmsg', str(e))])


def is_replacement(update):
    return not any(k.startswith('$') for k in update)


def project(doc, fields):
    """Top-level projection of a findAndModify answer (mongomock would sort projected
    documents, so the projection is applied here, after the choice)."""
    if doc is None or not fields:
        return doc
    include = any(v for k, v in fields.items() if k != '_id')
    keep_id = fields.get('_id', 1)
    out = SON()
    for k, v in doc.items():
        if k == '_id':
            if keep_id:
                out[k] = v
        elif (k in fields and fields[k]) if include else not (k in fields and not fields[k]):
            out[k] = v
    return out


def cursor_reply(request, ns, docs):
    return ok(request, cursor=SON([('id', 0), ('ns', ns), ('firstBatch', list(docs))]))


def handle_hello(request):
    return ok(request, ismaster=True, helloOk=True, isWritablePrimary=True,
              maxBsonObjectSize=16 * 1024 * 1024, maxMessageSizeBytes=48000000,
              maxWriteBatchSize=100000, localTime=datetime.datetime.utcnow(),
              minWireVersion=0, maxWireVersion=8)


def handle_command(request):
    name = request.command_name
    if name is None:
        return False
    cmd = request.doc
    db = CLIENT[request.namespace.split('.')[0]]
    lname = name.lower()
    if lname in ('ismaster', 'hello'):
        return handle_hello(request)
    if lname in ('ping', 'endsessions', 'killcursors'):
        return ok(request)
    if lname == 'buildinfo':
        parts = [int(p) for p in ARGS.version.split('.')]
        return ok(request, version=ARGS.version, versionArray=parts + [0] * (4 - len(parts)))
    if lname == 'features':
        if ARGS.restricted:
            return fail(request, 303, 'Feature not supported')
        return ok(request)
    coll_name = cmd[name] if isinstance(cmd[name], str) else None
    coll = db[coll_name] if coll_name else None
    ns = '%s.%s' % (db.name, coll_name)
    if name == 'find':
        cursor = coll.find(cmd.get('filter') or {}, cmd.get('projection'))
        if cmd.get('sort'):
            cursor = cursor.sort(list(cmd['sort'].items()))
        if cmd.get('skip'):
            cursor = cursor.skip(cmd['skip'])
        if cmd.get('limit'):
            cursor = cursor.limit(abs(cmd['limit']))
        return cursor_reply(request, ns, cursor)
    if name == 'aggregate':
        return cursor_reply(request, ns, coll.aggregate(list(cmd['pipeline'])))
    if name == 'count':
        n = coll.count_documents(cmd.get('query') or {})
        return ok(request, n=n)
    if name == 'distinct':
        return ok(request, values=coll.distinct(cmd['key'], cmd.get('query') or {}))
    if name == 'insert':
        n, errors = 0, []
        for i, doc in enumerate(cmd.get('documents', [])):
            try:
                coll.insert_one(doc)
                n += 1
            except Exception as e:  # noqa: BLE001 - reported to the client
                errors.append(write_error(i, e))
                if cmd.get('ordered', True):
                    break
        fields = {'n': n}
        if errors:
            fields['writeErrors'] = errors
        return ok(request, **fields)
    if name == 'update':
        n, modified, upserted, errors = 0, 0, [], []
        for i, u in enumerate(cmd.get('updates', [])):
            try:
                if is_replacement(u["u"]):
                    r = coll.replace_one(u['q'], u['u'], upsert=u.get('upsert', False))
                elif u.get('multi'):
                    r = coll.update_many(u['q'], u['u'], upsert=u.get('upsert', False))
                else:
                    r = coll.update_one(u['q'], u['u'], upsert=u.get('upsert', False))
                n += r.matched_count
                modified += r.modified_count
                if r.upserted_id is not None:
                    n += 1
                    upserted.append(SON([('index', i), ('_id', r.upserted_id)]))
            except Exception as e:  # noqa: BLE001
                errors.append(write_error(i, e))
                if cmd.get('ordered', True):
                    break
        fields = {'n': n, 'nModified': modified}
        if upserted:
            fields['upserted'] = upserted
        if errors:
            fields['writeErrors'] = errors
        return ok(request, **fields)
    if name == 'delete':
        n = 0
        for d in cmd.get('deletes', []):
            r = coll.delete_one(d['q']) if d.get('limit') == 1 else coll.delete_many(d['q'])
            n += r.deleted_count
        return ok(request, n=n)
    if name == 'findAndModify':
        query = cmd.get('query') or {}
        sort = list(cmd['sort'].items()) if cmd.get('sort') else None
        fields = cmd.get('fields')
        existed = coll.find_one(query) is not None
        after = ReturnDocument.AFTER if cmd.get('new') else ReturnDocument.BEFORE
        if cmd.get('remove'):
            value = coll.find_one_and_delete(query, sort=sort)
        elif is_replacement(cmd['update']):
            value = coll.find_one_and_replace(query, cmd['update'], sort=sort,
                                              upsert=cmd.get('upsert', False), return_document=after)
        else:
            value = coll.find_one_and_update(query, cmd['update'], sort=sort,
                                             upsert=cmd.get('upsert', False), return_document=after)
        last = SON([('n', 1 if (existed or cmd.get('upsert')) else 0), ('updatedExisting', existed)])
        if cmd.get('upsert') and not existed and not cmd.get('remove'):
            last['upserted'] = value['_id'] if value else True
        return ok(request, value=project(value, fields), lastErrorObject=last)
    if name == 'createIndexes':
        for index in cmd['indexes']:
            coll.create_index(list(index['key'].items()), name=index.get('name'),
                              unique=index.get('unique', False))
        return ok(request)
    if name == 'listIndexes':
        if coll_name not in db.list_collection_names():
            return fail(request, 26, 'ns does not exist: ' + ns)
        docs = []
        for index_name, info in coll.index_information().items():
            d = SON([('v', 2), ('key', SON(info['key'])), ('name', index_name)])
            if info.get('unique'):
                d['unique'] = True
            docs.append(d)
        return cursor_reply(request, ns, docs)
    if name == 'dropIndexes':
        coll.drop_index(cmd['index'])
        return ok(request)
    if name == 'drop':
        if coll_name not in db.list_collection_names():
            return fail(request, 26, 'ns not found')
        coll.drop()
        return ok(request)
    if name == 'dropDatabase':
        CLIENT.drop_database(db.name)
        return ok(request)
    if name == 'listCollections':
        docs = [SON([('name', n), ('type', 'collection')]) for n in db.list_collection_names()]
        return cursor_reply(request, db.name + '.$cmd.listCollections', docs)
    return fail(request, 59, "no such command: '%s'" % name)


def handler(request):
    with LOCK:
        try:
            return handle_command(request)
        except NotImplementedError as e:
            return fail(request, 115, 'not supported by the stand-in: %s' % e)
        except Exception as e:  # noqa: BLE001 - every failure becomes a command error
            return fail(request, error_code(e), str(e))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument('--port', type=int, default=0)
    parser.add_argument('--version', default='4.4.0')
    parser.add_argument('--restricted', action='store_true')
    ARGS = parser.parse_args()
    server = mockupdb.MockupDB(port=ARGS.port or None, request_timeout=int(1e6))
    server.autoresponds(handler)
    port = server.run()
    print(port, flush=True)
    sys.stdin.read()
    server.stop()


if __name__ == '__main__':
    main()
