-- Access per project: a project is open to every account (the default) or
-- restricted to its members, each an editor or a viewer there. Admins see
-- and do everything whatever the project says.
-- The issues' change notifications name the projects the change concerns
-- (both of a card moved between projects), so that an event stream can leave
-- out what its reader may not see without asking the database.

alter table projects add column restricted boolean not null default false;

-- A membership belongs to its project: it must name one that exists, and
-- goes with it when the project is deleted or the table truncated. That is
-- kept by the triggers below rather than by a foreign key, because a key
-- that references projects would refuse "truncate issues, statuses,
-- projects", which people and scripts use to empty the board.
create table project_members (
  project_id bigint not null,
  account_id bigint not null references accounts (id),
  role       text not null check (role in ('editor', 'viewer')),
  primary key (project_id, account_id)
);

create index project_members_account_id on project_members (account_id);

-- As a foreign key would: the project row is locked against deletion until
-- the transaction ends, and a missing one is refused with SQLSTATE 23503.
create function project_members_project() returns trigger
language plpgsql as $$
begin
  perform 1 from projects where id = new.project_id for key share;
  if not found then
    raise foreign_key_violation using message = format(
      'insert or update on table "project_members" violates foreign key constraint "project_members_project_id_fkey"');
  end if;
  return new;
end
$$;

create trigger project_members_project before insert or update of project_id on project_members
  for each row execute function project_members_project();

create function projects_drop_members() returns trigger
language plpgsql as $$
begin
  if tg_op = 'TRUNCATE' then
    delete from project_members;
  else
    delete from project_members where project_id = old.id;
  end if;
  return null;
end
$$;

create trigger projects_drop_members after delete on projects
  for each row execute function projects_drop_members();
create trigger projects_truncate_members after truncate on projects
  for each statement execute function projects_drop_members();

-- As before, {"table":T,"op":O,"id":N} for every changed row; for issues
-- also "projects": [the row's project] for an insert or a delete, [old, new]
-- for an update that moves the card to another project, [its project]
-- otherwise. A membership names its project as "id" and its account as
-- "account".
create or replace function board_notify() returns trigger
language plpgsql as $$
declare
  changed bigint;
  payload jsonb;
begin
  if tg_table_name = 'project_members' then
    if tg_op = 'DELETE' then
      payload := jsonb_build_object('id', old.project_id, 'account', old.account_id);
    else
      payload := jsonb_build_object('id', new.project_id, 'account', new.account_id);
    end if;
  else
    if tg_op = 'DELETE' then
      changed := old.id;
    else
      changed := new.id;
    end if;
    payload := jsonb_build_object('id', changed);
    if tg_table_name = 'issues' then
      if tg_op = 'DELETE' then
        payload := payload || jsonb_build_object('projects', jsonb_build_array(old.project_id));
      elsif tg_op = 'UPDATE' and old.project_id is distinct from new.project_id then
        payload := payload || jsonb_build_object('projects', jsonb_build_array(old.project_id, new.project_id));
      else
        payload := payload || jsonb_build_object('projects', jsonb_build_array(new.project_id));
      end if;
    end if;
  end if;
  perform pg_notify('board',
    (jsonb_build_object('table', tg_table_name, 'op', lower(tg_op)) || payload)::text);
  return null;
end
$$;

create trigger project_members_notify after insert or update or delete on project_members
  for each row execute function board_notify();
