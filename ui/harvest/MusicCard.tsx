import { NoteEditor } from "../notes/NoteEditor";
import { CardFrame, DoneButton, Picture, PlayButton, useArtwork, useHarvestList } from "./parts";
import type { HarvestMusic } from "./types";

function SongTile({ song, onDone }: { song: HarvestMusic; onDone: () => void }) {
  const art = useArtwork(song.title, song.artist);
  return (
    <div className="group relative w-24 shrink-0" data-testid="song-tile">
      <div className="relative h-24 w-24 overflow-hidden rounded-xl">
        <Picture
          src={art?.artwork}
          className="h-full w-full object-cover"
          fallback={
            <div className="flex h-full w-full items-center justify-center bg-gradient-to-br from-pebble to-mint text-[28px]">
              🎵
            </div>
          }
        />
        <div className="absolute bottom-1 left-1 flex gap-1">
          <PlayButton title={song.title} artist={song.artist} />
          <DoneButton uuid={song.uuid} title="听过了,从列表移除" onDone={onDone} />
        </div>
        <NoteEditor uuid={song.uuid} className="absolute right-1 top-1" />
      </div>
      <div className="mt-1 truncate text-[12px] font-medium text-ink">{song.title}</div>
      <div className="truncate text-[11px] text-ink-muted">{song.artist ?? "—"}</div>
    </div>
  );
}

export function MusicCard() {
  const { items, load, remove, clear } = useHarvestList<HarvestMusic>("music");
  return (
    <CardFrame title="音乐" items={items} empty="还没攒到歌" onCleared={clear} onUndo={load}>
      <div className="flex gap-2 overflow-x-auto">
        {items?.map((s) => <SongTile key={s.uuid} song={s} onDone={() => remove(s.uuid)} />)}
      </div>
    </CardFrame>
  );
}
