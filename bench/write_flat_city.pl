#!/usr/bin/perl
# Writes a MaxMind DB file in the flat city layout (IPv4, 32-bit float coordinates, "" for
# unknown parts) from the tab-separated lines of `geo_lookup.py flat-city`, for the GeoIP
# benchmark's flat-file figure.
#   write_flat_city.pl NETWORKS.tsv OUT.mmdb
use strict;
use warnings;

use MaxMind::DB::Writer::Tree;

my ( $input, $output ) = @ARGV;
die "usage: $0 NETWORKS.tsv OUT.mmdb\n" unless defined $output;

my %float = ( latitude => 1, longitude => 1 );
my $tree = MaxMind::DB::Writer::Tree->new(
    ip_version               => 4,
    record_size              => 28,
    database_type            => 'city ipv4',
    languages                => [],
    description              => { en => 'TARVELIN benchmark database, flat city layout' },
    map_key_type_callback    => sub { $float{ $_[0] } ? 'float' : 'utf8_string' },
    remove_reserved_networks => 0,
);
open my $in, '<:encoding(UTF-8)', $input or die "$input: $!";
while ( my $line = <$in> ) {
    chomp $line;
    my ( $network, $country, $state1, $state2, $city, $postcode, $lat, $lon, $tz ) =
        split /\t/, $line, -1;
    $tree->insert_network(
        $network,
        {   country_code => $country, state1   => $state1, state2    => $state2,
            city         => $city,    postcode => $postcode, latitude => $lat + 0,
            longitude    => $lon + 0, timezone => $tz,
        }
    );
}
close $in;
open my $fh, '>:raw', $output or die "$output: $!";
$tree->write_tree($fh);
close $fh or die "$output: $!";
